#ifndef PRINTERSIM_JOBSTORE_H
#define PRINTERSIM_JOBSTORE_H

#include <json/json.h>

#include <cstdint>
#include <string>

// The output folder: what the printer received, as files that tests read.
//   job-<id>.prn   the job's data, block after block (plain jobs: the bytes as received)
//   job-<id>.xml   the job ticket of finishJobData
//   job-<id>.json  the job's record (state, blocks, bytes, channel), rewritten on every change
//   upgrade-<id>-<module>.bin, firmware-<id>-<file name>   firmware blocks
// Not thread-safe: the printer state calls it under its lock.
class JobStore {
public:
    // Creates the folder when missing; throws std::runtime_error when it cannot.
    explicit JobStore(std::string folder);

    // What a folder used before already holds, so that a printer started on it again numbers on
    // instead of writing over stored jobs: the highest job number of "job-<n>.*", and the highest
    // upload number of "upgrade-up<n>-*" and "firmware-fw<n>-*" (0 when none).
    int64_t highestJobNumber() const;
    int64_t highestUploadNumber() const;
    // Whether any file of the job is there.
    bool jobExists(const std::string& jobId) const;

    const std::string& folder() const { return folder_; }
    std::string dataPath(const std::string& jobId) const;
    std::string ticketPath(const std::string& jobId) const;
    std::string recordPath(const std::string& jobId) const;

    // Each throws std::runtime_error when the file cannot be written.
    void createData(const std::string& jobId);
    void appendData(const std::string& jobId, const std::string& bytes);
    void writeTicket(const std::string& jobId, const std::string& xml);
    void writeRecord(const std::string& jobId, const Json::Value& record);
    // `name` comes from the client: only a safe file name is made of it.
    std::string firmwarePath(const std::string& prefix, const std::string& name) const;
    void appendFile(const std::string& path, const std::string& bytes, bool truncate);

    // A file name from outside input: its last path element, with every character outside
    // [A-Za-z0-9._-] replaced by "_"; never empty, never "." or "..".
    static std::string safeFileName(const std::string& name);

private:
    std::string folder_;
};

#endif
