#include "JobStore.h"

#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace {

void writeWhole(const std::string& path, const std::string& text) {
    // Written beside and renamed, so that a reader never sees half a file.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + temporary);
    }
}

} // namespace

JobStore::JobStore(std::string folder) : folder_(std::move(folder)) {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error || !std::filesystem::is_directory(folder_)) {
        throw std::runtime_error("cannot create the output folder " + folder_);
    }
}

std::string JobStore::dataPath(const std::string& jobId) const {
    return folder_ + "/job-" + jobId + ".prn";
}

std::string JobStore::ticketPath(const std::string& jobId) const {
    return folder_ + "/job-" + jobId + ".xml";
}

std::string JobStore::recordPath(const std::string& jobId) const {
    return folder_ + "/job-" + jobId + ".json";
}

void JobStore::createData(const std::string& jobId) {
    appendFile(dataPath(jobId), std::string(), true);
}

void JobStore::appendData(const std::string& jobId, const std::string& bytes) {
    appendFile(dataPath(jobId), bytes, false);
}

void JobStore::writeTicket(const std::string& jobId, const std::string& xml) {
    writeWhole(ticketPath(jobId), xml);
}

void JobStore::writeRecord(const std::string& jobId, const Json::Value& record) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    writeWhole(recordPath(jobId), Json::writeString(builder, record) + "\n");
}

std::string JobStore::firmwarePath(const std::string& prefix, const std::string& name) const {
    return folder_ + "/" + prefix + "-" + safeFileName(name);
}

void JobStore::appendFile(const std::string& path, const std::string& bytes, bool truncate) {
    std::ofstream out(path, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string JobStore::safeFileName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    for (char& c : base) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain) {
            c = '_';
        }
    }
    if (base.empty() || base == "." || base == "..") {
        base = "unnamed";
    }
    return base;
}
