// The record an earlier run of a job left in the cache folder, which a person may have edited: read
// for what the restart does (print, ask the printer, or skip a completed job).
#include "CompletedJobs.h"
#include "Utils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Not empty, within its bound, on one line.
bool isLine(const std::string& text, size_t limit) {
    if (text.empty() || text.size() > limit) {
        return false;
    }
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

bool same(const CompletedJobs::Earlier& one, const CompletedJobs::Earlier& other) {
    return one.outcome == other.outcome && one.printerJobId == other.printerJobId &&
           one.printerNamed == other.printerNamed && one.printer.address == other.printer.address &&
           one.printer.serial == other.printer.serial && one.doubt == other.doubt &&
           one.problem == other.problem;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using Outcome = CompletedJobs::Earlier::Outcome;
    const CompletedJobs::Earlier earlier = CompletedJobs::read(text);

    // A record is read, or it is none and says why: never both.
    if ((earlier.outcome == Outcome::None) == earlier.problem.empty()) {
        std::abort();
    }
    // What the restart uses of it is what the record's writer can write.
    if (earlier.outcome == Outcome::Unknown &&
        !isLine(earlier.printerJobId, CompletedJobs::kMaxPrinterJobId)) {
        std::abort();
    }
    if (earlier.outcome != Outcome::Unknown && (!earlier.printerJobId.empty() || earlier.printerNamed)) {
        std::abort();
    }
    for (const std::string* name : {&earlier.printer.address, &earlier.printer.serial}) {
        if (!name->empty() && !CompletedJobs::isPrinterName(*name)) {
            std::abort();
        }
    }
    // The doubt reaches the audit line: well-formed UTF-8 on one line.
    if (!earlier.doubt.empty() &&
        (!isLine(earlier.doubt, 4 * CompletedJobs::kMaxDoubt) || validUtf8(earlier.doubt) != earlier.doubt)) {
        std::abort();
    }
    // An editor's final line end changes nothing; a second one makes it no record.
    if (text.empty() || text.back() != '\n') {
        if (!same(CompletedJobs::read(text + "\n"), earlier)) {
            std::abort();
        }
        if (CompletedJobs::read(text + "\n\n").outcome != Outcome::None) {
            std::abort();
        }
    }
    return 0;
}
