/*
 * Builds one JSON object per call and appends it as a single line to the file that the constructor
 * opened. The time stamp and the text are made before the mutex is taken, so only the write and
 * the flush are serialized, and lines from different threads can land slightly out of the order of
 * their stamps.
 */
#include "CallLog.h"

#include "JsonText.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace {

// UTC with milliseconds, e.g. 2024-03-01T08:15:02.137Z.
std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char full[40];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
    return full;
}

} // namespace

CallLog::CallLog(const std::string& path) : out_(path, std::ios::app) {
    if (!out_) {
        throw std::runtime_error("cannot open the call log " + path);
    }
}

void CallLog::write(const Entry& entry) {
    Json::Value line(Json::objectValue);
    line["time"] = utcNow();
    line["port"] = entry.port;
    line["service"] = entry.service;
    line["method"] = entry.method;
    line["seqid"] = entry.seqid;
    line["token"] = entry.token;
    // A call without a result code still gets the member, as JSON null, whereas "fault" is left
    // out when empty.
    line["resultCode"] = entry.resultCode ? Json::Value(*entry.resultCode) : Json::Value();
    if (!entry.fault.empty()) {
        line["fault"] = entry.fault;
    }
    // Copied last, so an extra member that shares a fixed member's name replaces it.
    if (entry.extra.isObject()) {
        for (const auto& name : entry.extra.getMemberNames()) {
            line[name] = entry.extra[name];
        }
    }
    const std::string text = JsonText::compact(line);
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << text << '\n';
    out_.flush();
}
