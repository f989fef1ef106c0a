#ifndef QV_TESTS_QMVMONFAULTJOB_H
#define QV_TESTS_QMVMONFAULTJOB_H

#include "CupsFilterHarness.h"

#include <string>
#include <vector>

// printer-sim's command line for a printer of a system older than 2.0.0 (the print channel on TCP
// 9201) or a current one, with its faults.
std::vector<std::string> faultyPrinterOptions(bool oldSystem, const std::vector<std::string>& faults);

// qmvmon's run for one job as cupsd starts it, the job file at inputPath; the USB test backend at
// backendUri takes its in-band frames, as a queue's backend would.
CupsFilterHarness::Job qmvmonJob(const char* queue, const char* jobId, const std::string& title,
                                 const std::string& deviceUri, const std::string& backendUri,
                                 const std::string& inputPath, int timeoutSeconds);

#endif
