#ifndef PRINTERSIM_TESTS_SIMULATORPROCESS_H
#define PRINTERSIM_TESTS_SIMULATORPROCESS_H

#include <json/json.h>

#include <string>
#include <sys/types.h>
#include <vector>

// printer-sim as a child process, the way a test or a person runs it: started on one address
// with a fresh output folder, waited for until it reports readiness, stopped with SIGTERM.
class SimulatorProcess {
public:
    // Starts and waits for the ready line; fails the test (ADD_FAILURE) and leaves running() false
    // when the program ends first or stays silent for 10 s.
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

    // Runs the program to its end (at most 10 s) and returns its exit status with its standard error.
    static int runToExit(const std::vector<std::string>& arguments, std::string& standardError);
    static std::string programPath();

private:
    std::string address_;
    std::string work_;
    std::string output_;
    pid_t pid_ = -1;
};

// A fresh folder under the temporary directory, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

#endif
