/*
 * Keeps each job as up to three files in one folder, with firmware files beside them. Data is
 * appended block by block, while tickets and records are replaced whole through a temporary file.
 * The number scans read the file names back, so the names built by the path methods and the
 * prefixes the scans look for must change together.
 */
#include "JobStore.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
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
        // The inner scope closes the stream before the rename. A failed open is caught by the
        // flush test as well, because the stream stays in its failed state.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    // The temporary lies in the same folder, so the rename stays within one file system and
    // replaces an existing file in one step.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot rename " + temporary);
    }
}

// The number after `prefix` when `name` starts with it followed by digits and then `end`.
int64_t numberAfter(const std::string& name, const std::string& prefix, char end) {
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return 0;
    }
    size_t at = prefix.size();
    int64_t number = 0;
    // Stops before the next digit could overflow the number. If more digits follow, the character
    // at hand is not `end`, and the overlong number counts as 0.
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && number < (INT64_MAX - 9) / 10) {
        number = number * 10 + (name[at] - '0');
        ++at;
    }
    // With prefix "job-" and end '.', "job-12.prn" gives 12, while "job-.prn" and "job-12a.prn"
    // give 0.
    return at > prefix.size() && at < name.size() && name[at] == end ? number : 0;
}

int64_t highestNumber(const std::string& folder,
                      std::initializer_list<std::pair<const char*, char>> patterns) {
    int64_t highest = 0;
    std::error_code error;
    // With the error code given, a folder that cannot be opened yields no entries and the result
    // stays 0.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        for (const auto& pattern : patterns) {
            highest = std::max(highest, numberAfter(name, pattern.first, pattern.second));
        }
    }
    return highest;
}

} // namespace

int64_t JobStore::highestJobNumber() const {
    return highestNumber(folder_, {{"job-", '.'}});
}

int64_t JobStore::highestUploadNumber() const {
    return highestNumber(folder_, {{"upgrade-up", '-'}, {"firmware-fw", '-'}});
}

bool JobStore::jobExists(const std::string& jobId) const {
    std::error_code error;
    // One file is enough. Ids that are not numbers are found here too, though highestJobNumber
    // passes over them.
    for (const std::string& path : {dataPath(jobId), ticketPath(jobId), recordPath(jobId)}) {
        if (std::filesystem::exists(path, error)) {
            return true;
        }
    }
    return false;
}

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
    // Truncating empties a file left under the same id, and a job without blocks still gets its
    // empty data file.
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
    // Prefix "upgrade-up3" and name "fw/main 1.bin" give "upgrade-up3-main_1.bin", which
    // highestUploadNumber reads back as 3.
    return folder_ + "/" + prefix + "-" + safeFileName(name);
}

void JobStore::appendFile(const std::string& path, const std::string& bytes, bool truncate) {
    std::ofstream out(path, std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed explicitly because the destructor would close the file without reporting an error.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string JobStore::safeFileName(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    for (char& c : base) {
        // Tested byte by byte, so a character of two UTF-8 bytes becomes two underscores.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (!plain) {
            c = '_';
        }
    }
    // A name that ends in a slash leaves an empty base.
    if (base.empty() || base == "." || base == "..") {
        base = "unnamed";
    }
    return base;
}
