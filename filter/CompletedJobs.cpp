#include "CompletedJobs.h"

#include "Utils.h"

#include <cups/cups.h>
#include <openssl/evp.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

const char* const CompletedJobs::kFolderName = "qmvmon-completed";

namespace {

// The first line of a record of a job whose outcome was not learnt; the printer's job id follows.
const char kUnknownHead[] = "outcome-unknown\n";
// The first line of a record of a completed job that carries a doubt (one without is empty).
const char kCompletedLine[] = "completed";
// Begin the lines that name the printer that held a job of unknown outcome, after its job id.
const char kPrinterHead[] = "printer ";
const char kSerialHead[] = "serial ";
// Begins the last line, the doubt, of a record that carries one.
const char kDoubtHead[] = "doubt ";
// A record is written under this suffix first, then renamed over the record.
const char kNewSuffix[] = ".new";

// Closes the descriptor it holds.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A record's name, or that of one being written.
bool isRecordName(const char* name) {
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        const char c = name[length];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            break;
        }
    }
    return length == 2 * 32 && (name[length] == '\0' || std::strcmp(name + length, kNewSuffix) == 0);
}

bool isControl(char c) {
    const unsigned char code = static_cast<unsigned char>(c);
    return code < 0x20 || code == 0x7F;
}

// Not empty, not longer than limit, on one line.
bool isLine(const std::string& text, size_t limit) {
    if (text.empty() || text.size() > limit) {
        return false;
    }
    for (const char c : text) {
        if (isControl(c)) {
            return false;
        }
    }
    return true;
}

bool isPrinterJobId(const std::string& id) {
    return isLine(id, CompletedJobs::kMaxPrinterJobId);
}

// The longest record there is, with the final line end an editor adds.
constexpr size_t kMaxRecordSize = sizeof kUnknownHead - 1 + CompletedJobs::kMaxPrinterJobId + 1 +
                                  sizeof kPrinterHead - 1 + CompletedJobs::kMaxPrinterName + 1 +
                                  sizeof kSerialHead - 1 + CompletedJobs::kMaxPrinterName + 1 +
                                  sizeof kDoubtHead - 1 + CompletedJobs::kMaxDoubt + 1;

// Reads the line at text's at that begins with head (after a line end): what follows head up to
// the next line end. at moves past it; false when there is no such line.
bool readNamedLine(const std::string& text, size_t& at, const char* head, std::string& value) {
    const std::string start = std::string("\n") + head;
    if (text.compare(at, start.size(), start) != 0) {
        return false;
    }
    const size_t begin = at + start.size();
    const size_t end = std::min(text.find('\n', begin), text.size());
    value = text.substr(begin, end - begin);
    at = end;
    return true;
}

// The doubt a record's text carries after its first part (what follows is a line end, "doubt "
// and the doubt), or "" for none; false when that text is none of these.
bool readDoubt(const std::string& tail, bool required, std::string& doubt) {
    if (tail.empty()) {
        return !required;
    }
    const std::string head = std::string("\n") + kDoubtHead;
    if (tail.compare(0, head.size(), head) != 0 ||
        !isLine(tail.substr(head.size()), CompletedJobs::kMaxDoubt)) {
        return false;
    }
    doubt = tail.substr(head.size());
    return true;
}

std::string withDoubt(const std::string& text, const std::string& doubt) {
    return doubt.empty() ? text : text + "\n" + kDoubtHead + doubt;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Removes the records older than the keeping time, looking at a bounded number of entries.
void removeOldRecords(int folder) {
    const int listed = ::dup(folder);
    if (listed < 0) {
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
    if (!dir) {
        ::close(listed);
        return;
    }
    const time_t oldest = std::time(nullptr) - std::chrono::seconds(CompletedJobs::kKeepFor).count();
    int scanned = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (++scanned > CompletedJobs::kMaxScanned) {
            break;
        }
        struct stat info {};
        if (isRecordName(entry->d_name) &&
            ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_mtime < oldest) {
            ::unlinkat(folder, entry->d_name, 0);
        }
    }
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// How many bytes the UTF-8 sequence that c begins holds; 0 when c begins none.
size_t sequenceLength(char c) {
    const unsigned char code = static_cast<unsigned char>(c);
    if (code < 0x80) {
        return 1;
    }
    if (code >= 0xC2 && code <= 0xDF) {
        return 2;
    }
    if (code >= 0xE0 && code <= 0xEF) {
        return 3;
    }
    if (code >= 0xF0 && code <= 0xF4) {
        return 4;
    }
    return 0;
}

// Where text is cut at end: there, unless a valid UTF-8 character spans it, then at its start.
// Bytes that are no UTF-8 are cut anywhere.
size_t characterStart(const std::string& text, size_t end) {
    size_t start = end;
    while (start > 0 && end - start < 3 && isContinuation(text[start])) {
        --start;
    }
    const size_t length = sequenceLength(text[start]);
    if (start == end || length <= end - start || start + length > text.size()) {
        return end;
    }
    for (size_t i = start + 1; i < start + length; ++i) {
        if (!isContinuation(text[i])) {
            return end;
        }
    }
    return start;
}

} // namespace

CompletedJobs::CompletedJobs(const char* cacheFolder, const std::vector<std::string>& identity)
    : cacheFolder_(cacheFolder != nullptr ? cacheFolder : ""), name_(recordName(identity)) {}

std::vector<std::string> CompletedJobs::jobIdentity(const std::string& queue, const std::string& jobId,
                                                    const std::string& user, const std::string& title,
                                                    const std::string& copies, const std::string& options) {
    std::vector<std::string> identity = {queue, jobId, user, title, copies};
    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(options.c_str(), 0, &parsed);
    for (int i = 0; i < count; ++i) {
        const std::string name = parsed[i].name;
        if (name == "time-at-processing" || name == "time-at-completed" ||
            name == "date-time-at-processing" || name == "date-time-at-completed") {
            continue;
        }
        identity.push_back(name);
        identity.push_back(parsed[i].value);
    }
    cupsFreeOptions(count, parsed);
    return identity;
}

std::string CompletedJobs::recordName(const std::vector<std::string>& identity) {
    // Each part with its length first: ("ab", "c") and ("a", "bc") are different jobs.
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    for (const std::string& part : identity) {
        unsigned char size[8];
        for (int i = 0; i < 8; ++i) {
            size[i] = static_cast<unsigned char>(static_cast<uint64_t>(part.size()) >> (8 * (7 - i)));
        }
        ok = ok && EVP_DigestUpdate(context.get(), size, sizeof size) == 1 &&
             EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
    }
    ok = ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    if (!ok) {
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned int i = 0; i < length; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 0x0F];
    }
    return name;
}

int CompletedJobs::openFolder(bool create, std::string& problem, bool* missing) const {
    if (missing != nullptr) {
        *missing = false;
    }
    if (cacheFolder_.empty() || cacheFolder_[0] != '/') {
        problem = "no cache folder (CUPS_CACHEDIR)";
        if (missing != nullptr) {
            *missing = true;
        }
        return -1;
    }
    if (name_.empty()) {
        problem = "no digest of the job";
        return -1;
    }
    const std::string folder = cacheFolder_ + "/" + kFolderName;
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = systemError(folder);
        return -1;
    }
    // Only a folder of this user's own that no one else may write in, not a link put in its place.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (fd < 0) {
        const int error = errno;
        if (missing != nullptr) {
            *missing = error == ENOENT;
        }
        struct stat entry {};
        if (::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            problem = folder + ": a link, not a folder";
        } else {
            errno = error;
            problem = systemError(folder);
        }
    } else if (::fstat(fd, &info) != 0) {
        problem = systemError(folder);
    } else if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = folder + ": not a folder of this user's own";
    } else {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

CompletedJobs::Earlier CompletedJobs::earlier() const {
    Earlier earlier;
    std::string problem;
    bool missing = false;
    const Descriptor dir(openFolder(false, problem, &missing));
    if (dir.get() < 0) {
        if (!missing) {
            earlier.problem = problem;
        }
        return earlier;
    }
    const std::string path = cacheFolder_ + "/" + kFolderName + "/" + name_;
    // Not a link, and not a pipe that would hold the open.
    const Descriptor file(::openat(dir.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ELOOP) {
            earlier.problem = path + ": a link, not a record";
        } else if (errno != ENOENT) {
            earlier.problem = systemError(path);
        }
        return earlier;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        earlier.problem = systemError(path);
        return earlier;
    }
    if (!S_ISREG(info.st_mode)) {
        earlier.problem = path + (S_ISDIR(info.st_mode) ? ": a folder, not a record" : ": not a plain file");
        return earlier;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxRecordSize) {
        earlier.problem = path + ": " + std::to_string(static_cast<long long>(info.st_size)) +
                          " bytes, longer than any record";
        return earlier;
    }
    std::string text(kMaxRecordSize + 1, '\0');
    size_t length = 0;
    while (length < text.size()) {
        const ssize_t n = ::read(file.get(), &text[length], text.size() - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            earlier.problem = systemError(path);
            return earlier;
        }
        if (n == 0) {
            break;
        }
        length += static_cast<size_t>(n);
    }
    text.resize(length);
    earlier = read(text);
    if (!earlier.problem.empty()) {
        earlier.problem = path + ": " + earlier.problem;
    }
    return earlier;
}

CompletedJobs::Earlier CompletedJobs::read(std::string text) {
    Earlier earlier;
    // A record saved by an editor ends with a line end: one is taken, no more.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (text.empty()) {
        earlier.outcome = Earlier::Outcome::Completed;
        return earlier;
    }
    // Anything else is no record of this filter's: the job prints as any other. The records of
    // older versions are those without a doubt.
    const std::string unknownHead = kUnknownHead;
    const std::string completedLine = kCompletedLine;
    std::string doubt;
    if (text.compare(0, unknownHead.size(), unknownHead) == 0) {
        size_t at = std::min(text.find('\n', unknownHead.size()), text.size());
        const std::string id = text.substr(unknownHead.size(), at - unknownHead.size());
        // Older versions name no printer. A record that names it in part (one of its two lines, a
        // record edited by hand) names a printer no restart takes for its own, as do names that are
        // none, which are left out as ones that could not be written.
        Printer printer;
        const bool addressNamed = readNamedLine(text, at, kPrinterHead, printer.address);
        const bool serialNamed = readNamedLine(text, at, kSerialHead, printer.serial);
        if (isPrinterJobId(id) && readDoubt(text.substr(at), false, doubt)) {
            earlier.outcome = Earlier::Outcome::Unknown;
            earlier.printerJobId = id;
            earlier.printerNamed = addressNamed || serialNamed;
            earlier.printer.address = isPrinterName(printer.address) ? printer.address : "";
            earlier.printer.serial = isPrinterName(printer.serial) ? printer.serial : "";
            // Shown in the audit line and carried on: as text of this filter's own.
            earlier.doubt = validUtf8(doubt);
            return earlier;
        }
    } else if (text.compare(0, completedLine.size(), completedLine) == 0 &&
               readDoubt(text.substr(completedLine.size()), true, doubt)) {
        earlier.outcome = Earlier::Outcome::Completed;
        earlier.doubt = validUtf8(doubt);
        return earlier;
    }
    earlier.problem = "not a record of this filter's";
    return earlier;
}

std::string CompletedJobs::record(const std::string& doubt) const {
    if (!doubt.empty()) {
        if (!isLine(doubt, kMaxDoubt)) {
            return "a doubt not on one line or too long";
        }
        return replace(withDoubt(kCompletedLine, doubt));
    }
    std::string problem;
    const Descriptor dir(openFolder(true, problem));
    if (dir.get() < 0) {
        return problem;
    }
    removeOldRecords(dir.get());
    const Descriptor file(
        ::openat(dir.get(), name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        return systemError(cacheFolder_ + "/" + kFolderName + "/" + name_);
    }
    // Dated now, though it was there already: its keeping time runs from the last completion.
    ::futimens(file.get(), nullptr);
    // On disk before the run's end is reported: a restart after a power cut reads what was said.
    if (::fsync(file.get()) != 0 || ::fsync(dir.get()) != 0) {
        return systemError(cacheFolder_ + "/" + kFolderName + "/" + name_);
    }
    return "";
}

std::string CompletedJobs::recordUnknown(const std::string& printerJobId, const std::string& doubt,
                                         const Printer& printer) const {
    if (!isPrinterJobId(printerJobId)) {
        return "no usable job id at the printer";
    }
    if (!doubt.empty() && !isLine(doubt, kMaxDoubt)) {
        return "a doubt not on one line or too long";
    }
    std::string text = kUnknownHead + printerJobId;
    if (!printer.address.empty()) {
        // The record is what lets a restart ask before it prints again: it does not depend on the
        // printer's name fitting. One it cannot keep names a printer no restart takes for its own.
        const auto kept = [](const std::string& name) { return isPrinterName(name) ? name : std::string(); };
        text += std::string("\n") + kPrinterHead + kept(printer.address) + "\n" + kSerialHead +
                kept(printer.serial);
    }
    return replace(withDoubt(text, doubt));
}

std::string CompletedJobs::replace(const std::string& text) const {
    std::string problem;
    const Descriptor dir(openFolder(true, problem));
    if (dir.get() < 0) {
        return problem;
    }
    removeOldRecords(dir.get());
    // Written aside and renamed into place: a record cut short would read as a completed job.
    const std::string newName = name_ + kNewSuffix;
    const Descriptor file(
        ::openat(dir.get(), newName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        return systemError(cacheFolder_ + "/" + kFolderName + "/" + newName);
    }
    // On disk, content and name, before the printer is sent what may complete the job: the record
    // has to outlive a kill or a power cut at any later moment.
    if (!writeAll(file.get(), text) || ::fsync(file.get()) != 0 ||
        ::renameat(dir.get(), newName.c_str(), dir.get(), name_.c_str()) != 0) {
        problem = systemError(cacheFolder_ + "/" + kFolderName + "/" + name_);
        ::unlinkat(dir.get(), newName.c_str(), 0);
        return problem;
    }
    if (::fsync(dir.get()) != 0) {
        return systemError(cacheFolder_ + "/" + kFolderName);
    }
    return "";
}

bool CompletedJobs::isPrinterName(const std::string& text) {
    return isLine(text, kMaxPrinterName) && isUtf8(text);
}

std::string CompletedJobs::fitDoubt(const std::string& text) {
    std::string line;
    for (const char c : text) {
        line += isControl(c) ? ' ' : c;
    }
    if (line.size() > kMaxDoubt) {
        line.resize(characterStart(line, kMaxDoubt));
    }
    return line;
}

void CompletedJobs::forget() const {
    std::string problem;
    const Descriptor dir(openFolder(false, problem));
    if (dir.get() >= 0) {
        ::unlinkat(dir.get(), name_.c_str(), 0);
    }
}
