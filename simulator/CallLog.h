#ifndef PRINTERSIM_CALLLOG_H
#define PRINTERSIM_CALLLOG_H

#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

// One JSON line per call that reached the printer, written and flushed as the call ends, so that
// a test can read the order of calls while the simulator runs.
class CallLog {
public:
    struct Entry {
        int port = 0;
        std::string service;
        std::string method;
        int32_t seqid = 0;
        bool token = false;                // a non-empty token came with the call
        std::optional<int32_t> resultCode; // absent when no response field was sent
        std::string fault;                 // the injected fault, if any
        Json::Value extra;                 // further members (an object), e.g. the job id
    };

    // Throws std::runtime_error when the file cannot be opened for appending.
    explicit CallLog(const std::string& path);

    void write(const Entry& entry);

private:
    std::mutex mutex_;
    std::ofstream out_;
};

#endif
