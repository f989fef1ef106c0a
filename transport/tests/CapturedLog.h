#ifndef VARNOCK_TESTS_CAPTUREDLOG_H
#define VARNOCK_TESTS_CAPTUREDLOG_H

#include <thrift/Thrift.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// Collects the lines that the transports send to Thrift's GlobalOutput while it lives; the worker
// threads of a socket may log at the same time. Declare it before the objects that log, so that
// they are gone before the default output comes back.
class CapturedLog {
public:
    CapturedLog() {
        std::lock_guard<std::mutex> lock(mutex());
        storage().clear();
        apache::thrift::GlobalOutput.setOutputFunction(&CapturedLog::record);
    }
    ~CapturedLog() {
        apache::thrift::GlobalOutput.setOutputFunction(apache::thrift::TOutput::errorTimeWrapper);
    }

    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex());
        return storage();
    }

    // Whether some line contains the text.
    bool contains(const std::string& text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        storage().clear();
    }

private:
    static void record(const char* line) {
        std::lock_guard<std::mutex> lock(mutex());
        storage().emplace_back(line);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& storage() {
        static std::vector<std::string> s;
        return s;
    }
};

#endif
