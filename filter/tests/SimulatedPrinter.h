#ifndef QMVMON_TESTS_SIMULATEDPRINTER_H
#define QMVMON_TESTS_SIMULATEDPRINTER_H

#include "TemporaryFolder.h"

#include <json/json.h>

#include <sys/types.h>

#include <string>
#include <vector>

// printer-sim on one loopback address (ports 9202, 9201 and the raw port 9100), with its own output
// folder; started in the constructor and stopped with SIGTERM in the destructor.
class SimulatedPrinter {
public:
    // options are printer-sim's command-line options besides --address, --output and --ready-file.
    // running() tells whether the program reported itself ready within 10 s.
    SimulatedPrinter(const std::string& program, const std::string& address,
                     const std::vector<std::string>& options = {});
    ~SimulatedPrinter();
    SimulatedPrinter(const SimulatedPrinter&) = delete;
    SimulatedPrinter& operator=(const SimulatedPrinter&) = delete;

    const std::string& address() const { return address_; }
    bool running() const { return pid_ > 0; }
    // Why it is not running.
    const std::string& failure() const { return failure_; }

    // The call log as written so far, one object per call.
    std::vector<Json::Value> calls() const;
    // A file of the output folder (job-<id>.prn, job-<id>.xml, ...); empty when missing.
    std::string file(const std::string& name) const;
    std::string filePath(const std::string& name) const;
    std::string standardError() const;

private:
    TemporaryFolder work_;
    std::string address_;
    std::string failure_;
    pid_t pid_ = -1;
};

#endif
