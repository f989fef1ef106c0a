#ifndef QMVMON_COMPLETEDJOBS_H
#define QMVMON_COMPLETEDJOBS_H

#include <chrono>
#include <string>
#include <vector>

// The jobs a printer completed although the user cancelled them: cupsd keeps such a job
// "canceled" whatever the filter answers, and a restart would print it a second time. Each is
// kept as an empty file in a folder of the cache cupsd gives its filters, named by a digest of the
// job's identity, so that no text of the job ever becomes part of a path. A job whose outcome at
// the printer was not learnt is kept the same way, with its job id at the printer, so that a
// restart can ask the printer first.
class CompletedJobs {
public:
    // The printer that held a job whose outcome was not learnt.
    struct Printer {
        // Its address as the queue's device URI gave it ("USB" for a USB queue); empty when the
        // record names no printer (one written by an older version).
        std::string address;
        // Its own identity as it reports it (getDeviceInfo's serialNumber); empty when not read.
        std::string serial;
        // Known to be the same printer: the same address and the same identity, read on both
        // sides. An identity that could not be read matches none.
        bool sameAs(const Printer& other) const {
            return !serial.empty() && !address.empty() && address == other.address && serial == other.serial;
        }
    };
    // What an earlier run of the job left.
    struct Earlier {
        enum class Outcome { None, Completed, Unknown };
        Outcome outcome = Outcome::None;
        // Unknown: the job's id at the printer, and the printer that held it.
        std::string printerJobId;
        Printer printer;
        // The record names the printer that held the job (an older version's names none). Its
        // address or identity is empty where the record could not keep it: such a printer is
        // known to be none behind a queue.
        bool printerNamed = false;
        // A doubt an earlier run left (a second copy may have been printed), carried until an
        // audit line tells it; empty when there is none.
        std::string doubt;
        // A record that cannot be used (counted as none): what and where it is. Empty when there
        // is no record or it was read.
        std::string problem;
    };
    // The longest printer job id kept; the longest printer address and identity too.
    static constexpr size_t kMaxPrinterJobId = 256;
    static constexpr size_t kMaxPrinterName = 256;
    // The longest doubt kept; fitDoubt() makes any text fit.
    static constexpr size_t kMaxDoubt = 1024;

    static const char* const kFolderName;
    // Older records are removed when a new one is written: a job is not restarted after this long.
    static constexpr std::chrono::hours kKeepFor{24 * 30};
    // At most this many entries are looked at for old records per new one.
    static constexpr int kMaxScanned = 4096;

    // cacheFolder: CUPS_CACHEDIR as cupsd gives it, null or empty when it gives none; identity:
    // what tells this job from any other (the queue, the job-id, user, title, copies, options).
    CompletedJobs(const char* cacheFolder, const std::vector<std::string>& identity);

    // What an earlier run recorded of this job.
    Earlier earlier() const;
    // What a record's text says; problem tells why it is no record.
    static Earlier read(std::string text);
    // Whether an earlier run recorded that the printer completed this job.
    bool recorded() const { return earlier().outcome == Earlier::Outcome::Completed; }
    // Records that the printer completed this job (on disk when this returns); empty when done,
    // else why not. doubt: what an earlier run left in doubt, for a restart to tell.
    std::string record(const std::string& doubt = std::string()) const;
    // Records that the job's outcome at the printer, where it is printerJobId, was not learnt;
    // empty when done, else why not. printer: the printer that holds it (none named when its
    // address is empty); an address or identity that is no printer name is left out, and the
    // record then names a printer it cannot tell. A record is replaced whole or not at all, and is
    // on disk when this returns.
    std::string recordUnknown(const std::string& printerJobId, const std::string& doubt = std::string(),
                              const Printer& printer = Printer()) const;
    // Drops this job's record, once the printer has told what became of it.
    void forget() const;

    // What tells a job from any other: the queue, the job-id, user, title, copies, and the options
    // less those cupsd sets anew for each run of the job (its processing and completion times).
    static std::vector<std::string> jobIdentity(const std::string& queue, const std::string& jobId,
                                                const std::string& user, const std::string& title,
                                                const std::string& copies, const std::string& options);
    // The record's file name for this identity (a SHA-256, in hex).
    static std::string recordName(const std::vector<std::string>& identity);
    // Whether a record can name a printer by this address or identity: one line of UTF-8, not
    // empty, at most kMaxPrinterName bytes.
    static bool isPrinterName(const std::string& text);
    // The text as a record keeps a doubt: one line, cut to kMaxDoubt bytes at a character's start.
    static std::string fitDoubt(const std::string& text);

private:
    // The records' folder (made when create), or -1 with problem set; missing tells that there is
    // no such folder (nor cache folder) at all.
    int openFolder(bool create, std::string& problem, bool* missing = nullptr) const;
    // Puts text in place of the record: written aside, flushed, renamed over it.
    std::string replace(const std::string& text) const;

    std::string cacheFolder_;
    std::string name_;
};

#endif
