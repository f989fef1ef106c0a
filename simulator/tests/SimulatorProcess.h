#ifndef PRINTERSIM_TESTS_SIMULATORPROCESS_H
#define PRINTERSIM_TESTS_SIMULATORPROCESS_H

#include "TemporaryFolder.h"

#include <json/json.h>

#include <string>
#include <sys/types.h>
#include <vector>

// printer-sim as a child process, the way a test or a person runs it: started on one address
// with a fresh output folder, waited for until it reports readiness, stopped with SIGTERM.
//
// The address asked for is a preference: when another process holds one of the printer's ports
// there, the simulator starts on a free loopback address instead, so tests talk to address().
// The child never outlives the test: the destructor stops it, and the kernel kills it when the
// thread that started it ends (a crash or a kill of the test included), so start simulators on a
// thread that lives as long as they are needed.
class SimulatorProcess {
public:
    // Starts and waits for the ready line; fails the test (ADD_FAILURE) and leaves running() false
    // when the program ends first or stays silent for 30 s.
    explicit SimulatorProcess(const std::string& address, const std::vector<std::string>& arguments = {});
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& address() const { return address_; }
    const std::string& outputFolder() const { return output_; }
    const std::string& workFolder() const { return work_; }

    // SIGTERM, then the exit status (-1 if it did not end within 10 s and had to be killed).
    int stop();

    // The call log, one JSON object per line, as written so far.
    std::vector<Json::Value> calls() const;
    // Only the calls of one method, in order.
    std::vector<Json::Value> calls(const std::string& method) const;
    std::string standardError() const;
    std::string readOutputFile(const std::string& name) const;
    Json::Value jobRecord(const std::string& jobId) const;

    // `preferred` when every one of `ports` can be bound there, otherwise a loopback address of
    // 127.0.100.0 to 127.0.254.255 where they can (empty when none was found).
    static std::string freeAddress(const std::string& preferred,
                                   const std::vector<int>& ports = {9202, 9201, 9100});

    // Runs the program to its end (at most 10 s) and returns its exit status with its standard error.
    static int runToExit(const std::vector<std::string>& arguments, std::string& standardError);
    static std::string programPath();

private:
    // One start on `address`; false when a port there was taken (the caller may try another).
    bool start(const std::vector<std::string>& arguments, bool lastTry);

    std::string address_;
    std::string work_;
    std::string output_;
    pid_t pid_ = -1;
};

#endif
