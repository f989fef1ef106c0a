/*
 * Builds the two inputs of a fault run without starting anything: the simulated printer's option
 * list and a filled-in job description for the harness to run.
 */
#include "QmvmonFaultJob.h"

std::vector<std::string> faultyPrinterOptions(bool oldSystem, const std::vector<std::string>& faults) {
    std::vector<std::string> options;
    if (oldSystem) {
        options = {"--server-version", "srv-1.0.0-1"};
    }
    for (const std::string& fault : faults) {
        // One pair per fault, in the given order: two faults on an old system give six arguments.
        options.push_back("--fault");
        options.push_back(fault);
    }
    return options;
}

CupsFilterHarness::Job qmvmonJob(const char* queue, const char* jobId, const std::string& title,
                                 const std::string& deviceUri, const std::string& backendUri,
                                 const std::string& inputPath, int timeoutSeconds) {
    CupsFilterHarness::Job job;
    job.program = QMVMON_PROGRAM;
    // CUPS's filter argument order: queue, job id, user, title, copies, options. No file name
    // follows; the job's path travels in inputPath.
    job.arguments = {queue, jobId, "bob", title, "1", ""};
    job.environment = {{"DEVICE_URI", deviceUri},
                       {"PRINTER_MAKE_AND_MODEL", "Ozmira Secure Laser Printer"},
                       {"QMVMON_CONF", QMVMON_SOURCE_CONF},
                       {"LANG", "en_US.UTF-8"},
                       {"PATH", "/usr/bin:/bin"}};
    job.inputPath = inputPath;
    job.backend = QMVMON_TEST_BACKEND;
    job.backendUri = backendUri;
    job.timeoutSeconds = timeoutSeconds;
    return job;
}
