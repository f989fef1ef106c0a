// The record of jobs the printer completed although the user cancelled them, in a real folder: a
// job is told from every other, old records go, and a folder that is not the filter's own is not
// used.

#include "CompletedJobs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

class Folder {
public:
    Folder() {
        std::string pattern =
            std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/completed-jobs-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~Folder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::vector<std::string> kJob = {"queue", "58", "bob", "report.pdf", "1", "Duplex=None"};

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

TEST(CompletedJobs, TellsAJobFromEveryOtherByEachOfItsWords) {
    Folder cache;
    ASSERT_FALSE(cache.path().empty());
    const CompletedJobs job(cache.path().c_str(), kJob);
    EXPECT_FALSE(job.recorded());
    ASSERT_EQ(job.record(), "");
    EXPECT_TRUE(job.recorded());
    EXPECT_TRUE(CompletedJobs(cache.path().c_str(), kJob).recorded());
    for (size_t word = 0; word < kJob.size(); ++word) {
        std::vector<std::string> other = kJob;
        other[word] += "x";
        SCOPED_TRACE(other[word]);
        EXPECT_FALSE(CompletedJobs(cache.path().c_str(), other).recorded());
    }
    // The words' bounds count: ("58", "bob") is not ("58b", "ob").
    std::vector<std::string> shifted = kJob;
    shifted[1] = "58b";
    shifted[2] = "ob";
    EXPECT_NE(CompletedJobs::recordName(shifted), CompletedJobs::recordName(kJob));
    EXPECT_EQ(CompletedJobs::recordName(kJob).size(), 64u);
}

// cupsd gives each run of a job its processing and completion times among the options: a restart
// is the same job all the same, and another job (another uuid, another creation time) is not.
TEST(CompletedJobs, KnowsAJobByItsOptionsLessTheTimesOfEachRun) {
    const auto name = [](const std::string& options) {
        return CompletedJobs::recordName(
            CompletedJobs::jobIdentity("queue", "58", "bob", "report.pdf", "1", options));
    };
    const std::string job = "job-uuid=urn:uuid:2e2cbf92 Duplex=None time-at-creation=1797338562";
    const std::string first = name(job + " time-at-processing=1797338563 date-time-at-processing=");
    EXPECT_EQ(
        name(job + " time-at-completed=1797338568 date-time-at-completed= time-at-processing=1797338572"),
        first);
    EXPECT_NE(name("job-uuid=urn:uuid:2e2cbf93 Duplex=None time-at-creation=1797338562"), first);
    EXPECT_NE(name("job-uuid=urn:uuid:2e2cbf92 Duplex=None time-at-creation=1797338563"), first);
    EXPECT_NE(name("job-uuid=urn:uuid:2e2cbf92 Duplex=DuplexNoTumble time-at-creation=1797338562"), first);
    EXPECT_NE(CompletedJobs::recordName(
                  CompletedJobs::jobIdentity("other-queue", "58", "bob", "report.pdf", "1", job)),
              first);
}

TEST(CompletedJobs, RemovesRecordsOlderThanThirtyDaysWhenOneIsWritten) {
    Folder cache;
    ASSERT_FALSE(cache.path().empty());
    std::vector<std::string> oldJob = kJob;
    oldJob[1] = "1";
    std::vector<std::string> recentJob = kJob;
    recentJob[1] = "2";
    ASSERT_EQ(CompletedJobs(cache.path().c_str(), oldJob).record(), "");
    ASSERT_EQ(CompletedJobs(cache.path().c_str(), recentJob).record(), "");
    const std::string folder = cache.path() + "/" + CompletedJobs::kFolderName;
    const std::string oldPath = folder + "/" + CompletedJobs::recordName(oldJob);
    const std::string recentPath = folder + "/" + CompletedJobs::recordName(recentJob);
    const std::string foreign = folder + "/notes.txt";
    std::ofstream(foreign) << "kept";
    const auto age = [](const std::string& path, long days) {
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - days * 24 * 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    ASSERT_EQ(age(oldPath, 31), 0);
    ASSERT_EQ(age(recentPath, 29), 0);
    ASSERT_EQ(age(foreign, 400), 0);

    ASSERT_EQ(CompletedJobs(cache.path().c_str(), kJob).record(), "");
    EXPECT_FALSE(exists(oldPath));
    EXPECT_TRUE(exists(recentPath));
    EXPECT_TRUE(exists(foreign));
    EXPECT_TRUE(CompletedJobs(cache.path().c_str(), kJob).recorded());
}

TEST(CompletedJobs, UsesNoFolderButItsOwn) {
    Folder cache;
    Folder elsewhere;
    ASSERT_FALSE(cache.path().empty());
    ASSERT_FALSE(elsewhere.path().empty());
    const std::string folder = cache.path() + "/" + CompletedJobs::kFolderName;
    // A link in the folder's place, to a folder where the record would land.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), folder.c_str()), 0);
    const CompletedJobs job(cache.path().c_str(), kJob);
    EXPECT_NE(job.record(), "");
    EXPECT_FALSE(exists(elsewhere.path() + "/" + CompletedJobs::recordName(kJob)));
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    // A folder others may write in.
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_NE(job.record(), "");
    EXPECT_FALSE(job.recorded());

    for (const char* given : {"", "relative/cache", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(given ? given : "(unset)");
        EXPECT_NE(CompletedJobs(given, kJob).record(), "");
        EXPECT_FALSE(CompletedJobs(given, kJob).recorded());
    }
}

TEST(CompletedJobs, KeepsThePrinterJobIdOfAJobWhoseOutcomeWasUnknown) {
    Folder cache;
    ASSERT_FALSE(cache.path().empty());
    using Outcome = CompletedJobs::Earlier::Outcome;
    const CompletedJobs job(cache.path().c_str(), kJob);
    ASSERT_EQ(job.recordUnknown("17"), "");
    EXPECT_EQ(job.earlier().outcome, Outcome::Unknown);
    EXPECT_EQ(job.earlier().printerJobId, "17");
    EXPECT_FALSE(job.recorded());
    const std::string path =
        cache.path() + "/" + CompletedJobs::kFolderName + "/" + CompletedJobs::recordName(kJob);
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<std::string> other = kJob;
    other[1] = "59";
    EXPECT_EQ(CompletedJobs(cache.path().c_str(), other).earlier().outcome, Outcome::None);

    // A later run's id replaces it; a completed run replaces it; forgotten, nothing is left.
    ASSERT_EQ(job.recordUnknown("18"), "");
    EXPECT_EQ(job.earlier().printerJobId, "18");
    ASSERT_EQ(job.record(), "");
    EXPECT_EQ(job.earlier().outcome, Outcome::Completed);
    EXPECT_TRUE(job.earlier().printerJobId.empty());
    ASSERT_EQ(job.recordUnknown("19"), "");
    job.forget();
    EXPECT_EQ(job.earlier().outcome, Outcome::None);
    EXPECT_FALSE(exists(path));

    // An id that cannot be kept whole and on one line leaves no record, which a restart would read
    // as a completed job.
    for (const std::string& id : {std::string(), std::string("1\n2"), std::string(300, '7')}) {
        EXPECT_NE(job.recordUnknown(id), "");
        EXPECT_FALSE(exists(path));
    }
    // Text that is no record of the filter's prints the job as any other.
    std::ofstream(path) << "something else";
    EXPECT_EQ(job.earlier().outcome, Outcome::None);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // A link in the record's place is not read.
    const std::string elsewhere = cache.path() + "/elsewhere";
    std::ofstream(elsewhere) << "outcome-unknown\n20";
    ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
    EXPECT_EQ(job.earlier().outcome, Outcome::None);
}

// A doubt an earlier run left goes with either kind of record, and a record written by a version
// before doubts were kept reads as it did.
TEST(CompletedJobs, CarriesADoubtAndReadsRecordsWithoutOne) {
    using Outcome = CompletedJobs::Earlier::Outcome;
    Folder cache;
    ASSERT_FALSE(cache.path().empty());
    const CompletedJobs job(cache.path().c_str(), kJob);
    const std::string doubt = "a second copy is possible (job not found, error code : 30001)";
    ASSERT_EQ(job.recordUnknown("17", doubt), "");
    EXPECT_EQ(job.earlier().outcome, Outcome::Unknown);
    EXPECT_EQ(job.earlier().printerJobId, "17");
    EXPECT_EQ(job.earlier().doubt, doubt);
    ASSERT_EQ(job.record(doubt), "");
    EXPECT_EQ(job.earlier().outcome, Outcome::Completed);
    EXPECT_EQ(job.earlier().doubt, doubt);
    EXPECT_TRUE(job.recorded());
    // Without a doubt, the records are those older versions write and read.
    const std::string path =
        cache.path() + "/" + CompletedJobs::kFolderName + "/" + CompletedJobs::recordName(kJob);
    const auto text = [&path] {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    ASSERT_EQ(job.recordUnknown("18"), "");
    EXPECT_EQ(text(), "outcome-unknown\n18");
    EXPECT_EQ(job.earlier().doubt, "");
    ASSERT_EQ(job.record(), "");
    EXPECT_EQ(text(), "");
    EXPECT_EQ(job.earlier().outcome, Outcome::Completed);
    EXPECT_EQ(job.earlier().doubt, "");

    // A doubt is kept on one line and within its bound, whatever text it came from.
    const std::string fitted = CompletedJobs::fitDoubt("two\nlines " + std::string(2000, 'x'));
    EXPECT_EQ(fitted.size(), CompletedJobs::kMaxDoubt);
    EXPECT_EQ(fitted.substr(0, 10), "two lines ");
    EXPECT_EQ(CompletedJobs::fitDoubt(std::string(CompletedJobs::kMaxDoubt - 1, 'x') + "\xE4\xB8\xAD").size(),
              CompletedJobs::kMaxDoubt - 1);
    ASSERT_EQ(job.recordUnknown("19", fitted), "");
    EXPECT_EQ(job.earlier().doubt, fitted);
    EXPECT_NE(job.recordUnknown("20", "two\nlines"), "");
    EXPECT_EQ(job.earlier().printerJobId, "19");

    // What is not one of these is no record.
    for (const std::string& junk :
         {std::string("completed"), std::string("completed\n"), std::string("completed\ndoubt "),
          std::string("outcome-unknown\n17\ndoubt "), std::string("outcome-unknown\n17\nsomething else"),
          std::string("completed\ndoubt x\n\n")}) {
        SCOPED_TRACE(junk);
        std::ofstream(path, std::ios::trunc) << junk;
        EXPECT_EQ(job.earlier().outcome, Outcome::None);
        EXPECT_NE(job.earlier().problem.find("not a record"), std::string::npos) << job.earlier().problem;
    }
}

// A doubt cut to its bound keeps as much as fits, whatever its bytes, and never cuts a valid UTF-8
// character in two.
TEST(CompletedJobs, FitsADoubtWhateverItsBytes) {
    const size_t bound = CompletedJobs::kMaxDoubt;
    const std::string fill(bound - 1, 'x');
    const struct {
        const char* what;
        std::string text;
        size_t kept;
    } cases[] = {
        {"bytes that are no UTF-8", std::string(bound + 76, '\x80'), bound},
        {"bytes that begin no character", std::string(bound + 76, '\xFF'), bound},
        {"a character across the bound", fill + "\xE4\xB8\xAD", bound - 1},
        {"a four-byte character across the bound", fill + "\xF0\x9F\x98\x80", bound - 1},
        {"a character ending at the bound", std::string(bound - 3, 'x') + "\xE4\xB8\xAD" + "yy", bound},
        {"a sequence broken before the bound", std::string(bound - 2, 'x') + "\xE4\xB8" + "yy", bound},
        {"a lead byte at the bound with no character after it", fill + "\xE4" + "yy", bound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fitted = CompletedJobs::fitDoubt(c.text);
        EXPECT_EQ(fitted.size(), c.kept);
        EXPECT_EQ(fitted, c.text.substr(0, c.kept));
    }
}

// A record of unknown outcome names the printer that held the job, by its address and its own
// identity; one without them (an older version's) reads as it did. Only a printer whose identity
// was read on both sides is the same.
TEST(CompletedJobs, NamesThePrinterThatHeldAJobOfUnknownOutcome) {
    using Outcome = CompletedJobs::Earlier::Outcome;
    using Printer = CompletedJobs::Printer;
    Folder cache;
    ASSERT_FALSE(cache.path().empty());
    const CompletedJobs job(cache.path().c_str(), kJob);
    const std::string path =
        cache.path() + "/" + CompletedJobs::kFolderName + "/" + CompletedJobs::recordName(kJob);
    const auto text = [&path] {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const struct {
        Printer printer;
        std::string doubt;
        std::string written;
    } cases[] = {
        {{"127.0.0.5", "SIM0000002"}, "", "outcome-unknown\n17\nprinter 127.0.0.5\nserial SIM0000002"},
        {{"USB", "QX 12"}, "a doubt", "outcome-unknown\n17\nprinter USB\nserial QX 12\ndoubt a doubt"},
        {{"printer.example", ""}, "", "outcome-unknown\n17\nprinter printer.example\nserial "},
        {{}, "", "outcome-unknown\n17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        ASSERT_EQ(job.recordUnknown("17", c.doubt, c.printer), "");
        EXPECT_EQ(text(), c.written);
        const CompletedJobs::Earlier earlier = job.earlier();
        EXPECT_EQ(earlier.outcome, Outcome::Unknown);
        EXPECT_EQ(earlier.printerJobId, "17");
        EXPECT_EQ(earlier.printer.address, c.printer.address);
        EXPECT_EQ(earlier.printer.serial, c.printer.serial);
        EXPECT_EQ(earlier.doubt, c.doubt);
    }
    // A name the record cannot keep (not one line of UTF-8, too long) is left out, never the
    // record: it then names a printer that no restart takes for its own.
    const std::string longest(CompletedJobs::kMaxPrinterName, 'a');
    const struct {
        Printer printer;
        std::string written;
        Printer read;
    } unkept[] = {
        {{"a\nb", "S"}, "outcome-unknown\n18\nprinter \nserial S", {"", "S"}},
        {{"a", "S\nT"}, "outcome-unknown\n18\nprinter a\nserial ", {"a", ""}},
        {{longest + "a", "S"}, "outcome-unknown\n18\nprinter \nserial S", {"", "S"}},
        {{longest, "S"}, "outcome-unknown\n18\nprinter " + longest + "\nserial S", {longest, "S"}},
        {{"a", std::string(300, 'S')}, "outcome-unknown\n18\nprinter a\nserial ", {"a", ""}},
        {{"printer\xE4.example", "S\xFF"}, "outcome-unknown\n18\nprinter \nserial ", {"", ""}},
        {{"\xE6\x89\x93\xE5\x8D\xB0.example", "S"},
         "outcome-unknown\n18\nprinter \xE6\x89\x93\xE5\x8D\xB0.example\nserial S",
         {"\xE6\x89\x93\xE5\x8D\xB0.example", "S"}},
    };
    for (const auto& c : unkept) {
        SCOPED_TRACE(c.written);
        ASSERT_EQ(job.recordUnknown("18", "", c.printer), "");
        EXPECT_EQ(text(), c.written);
        const CompletedJobs::Earlier earlier = job.earlier();
        EXPECT_EQ(earlier.outcome, Outcome::Unknown);
        EXPECT_EQ(earlier.printerJobId, "18");
        EXPECT_TRUE(earlier.printerNamed);
        EXPECT_EQ(earlier.printer.address, c.read.address);
        EXPECT_EQ(earlier.printer.serial, c.read.serial);
        // Only a printer named whole is the one it names.
        EXPECT_EQ(earlier.printer.sameAs(c.printer),
                  c.read.address == c.printer.address && c.read.serial == c.printer.serial);
    }
    // A record edited by hand reads as one written: names that are none are left out, and a doubt
    // reaches the audit line as well-formed text.
    std::ofstream(path, std::ios::trunc)
        << "outcome-unknown\n17\nprinter \xC0\xAF\nserial \xED\xA0\x80\ndoubt x\x80y";
    EXPECT_EQ(job.earlier().outcome, Outcome::Unknown);
    EXPECT_TRUE(job.earlier().printerNamed);
    EXPECT_EQ(job.earlier().printer.address, "");
    EXPECT_EQ(job.earlier().printer.serial, "");
    EXPECT_EQ(job.earlier().doubt, "x\xEF\xBF\xBDy");
    std::ofstream(path, std::ios::trunc) << "outcome-unknown\n17";
    EXPECT_FALSE(job.earlier().printerNamed);
    for (const std::string& junk :
         {std::string("outcome-unknown\n17\nserial S\nprinter a"),
          std::string("outcome-unknown\n17\nprinter a\nserial S\n\n"),
          std::string("outcome-unknown\n17\nprinter a\nserial S\nsomething else")}) {
        SCOPED_TRACE(junk);
        std::ofstream(path, std::ios::trunc) << junk;
        EXPECT_EQ(job.earlier().outcome, Outcome::None);
        EXPECT_NE(job.earlier().problem.find("not a record"), std::string::npos) << job.earlier().problem;
    }

    const struct {
        Printer one;
        Printer other;
        bool same;
    } pairs[] = {
        {{"127.0.0.5", "S1"}, {"127.0.0.5", "S1"}, true},  {{"127.0.0.5", "S1"}, {"127.0.0.6", "S1"}, false},
        {{"127.0.0.5", "S1"}, {"127.0.0.5", "S2"}, false}, {{"127.0.0.5", ""}, {"127.0.0.5", ""}, false},
        {{"127.0.0.5", "S1"}, {"127.0.0.5", ""}, false},   {{"", ""}, {"", ""}, false},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(p.one.sameAs(p.other), p.same)
            << p.one.address << " " << p.one.serial << " / " << p.other.address << " " << p.other.serial;
    }
}

// A record saved by an editor ends with one line end more, which changes nothing; a second one
// makes it no record. A record that names the printer in part (one of its two lines) names one
// that no restart takes for its own, so that the restart tells the doubt.
TEST(CompletedJobs, ReadsARecordAsAnEditorSavedIt) {
    using Outcome = CompletedJobs::Earlier::Outcome;
    const struct {
        std::string text;
        Outcome outcome;
        std::string printerJobId;
        bool printerNamed;
        std::string address;
        std::string serial;
        std::string doubt;
    } cases[] = {
        {"outcome-unknown\n17\n", Outcome::Unknown, "17", false, "", "", ""},
        {"outcome-unknown\n17\nprinter 127.0.0.5\nserial S\n", Outcome::Unknown, "17", true, "127.0.0.5", "S",
         ""},
        {"outcome-unknown\n17\nprinter USB\nserial S\ndoubt x\n", Outcome::Unknown, "17", true, "USB", "S",
         "x"},
        {"completed\ndoubt x\n", Outcome::Completed, "", false, "", "", "x"},
        {"\n", Outcome::Completed, "", false, "", "", ""},
        {"outcome-unknown\n17\nprinter USB", Outcome::Unknown, "17", true, "USB", "", ""},
        {"outcome-unknown\n17\nprinter USB\ndoubt x\n", Outcome::Unknown, "17", true, "USB", "", "x"},
        {"outcome-unknown\n17\nserial S", Outcome::Unknown, "17", true, "", "S", ""},
        {"outcome-unknown\n17\n\n", Outcome::None, "", false, "", "", ""},
        {"completed\ndoubt x\n\n", Outcome::None, "", false, "", "", ""},
        {"\n\n", Outcome::None, "", false, "", "", ""},
        {"outcome-unknown\n17\r\n", Outcome::None, "", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CompletedJobs::Earlier earlier = CompletedJobs::read(c.text);
        EXPECT_EQ(earlier.outcome, c.outcome);
        EXPECT_EQ(earlier.printerJobId, c.printerJobId);
        EXPECT_EQ(earlier.printerNamed, c.printerNamed);
        EXPECT_EQ(earlier.printer.address, c.address);
        EXPECT_EQ(earlier.printer.serial, c.serial);
        EXPECT_EQ(earlier.doubt, c.doubt);
        EXPECT_EQ(earlier.problem.empty(), c.outcome != Outcome::None) << earlier.problem;
        // Named in part, it is the printer behind no queue.
        const CompletedJobs::Printer behindQueue{c.address.empty() ? "USB" : c.address,
                                                 c.serial.empty() ? "S" : c.serial};
        EXPECT_EQ(earlier.printer.sameAs(behindQueue), !c.address.empty() && !c.serial.empty());
    }
    // The file is read so, up to the longest record with its line end.
    Folder cache;
    ASSERT_FALSE(cache.path().empty());
    const CompletedJobs job(cache.path().c_str(), kJob);
    const std::string longest(CompletedJobs::kMaxPrinterName, 'a');
    ASSERT_EQ(job.recordUnknown(std::string(CompletedJobs::kMaxPrinterJobId, '7'),
                                std::string(CompletedJobs::kMaxDoubt, 'd'), {longest, longest}),
              "");
    const std::string path =
        cache.path() + "/" + CompletedJobs::kFolderName + "/" + CompletedJobs::recordName(kJob);
    std::ofstream(path, std::ios::app) << "\n";
    const CompletedJobs::Earlier earlier = job.earlier();
    EXPECT_EQ(earlier.outcome, Outcome::Unknown) << earlier.problem;
    EXPECT_EQ(earlier.printer.serial, longest);
    EXPECT_EQ(earlier.doubt, std::string(CompletedJobs::kMaxDoubt, 'd'));
}

TEST(CompletedJobs, RemovesOldRecordsOfUnknownOutcomeAndUnfinishedOnes) {
    Folder cache;
    ASSERT_FALSE(cache.path().empty());
    std::vector<std::string> oldJob = kJob;
    oldJob[1] = "1";
    ASSERT_EQ(CompletedJobs(cache.path().c_str(), oldJob).recordUnknown("5"), "");
    const std::string folder = cache.path() + "/" + CompletedJobs::kFolderName + "/";
    const std::string oldPath = folder + CompletedJobs::recordName(oldJob);
    const std::string unfinished = folder + CompletedJobs::recordName(kJob) + ".new";
    std::ofstream(unfinished) << "outcome-unknown\n";
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 31L * 24 * 3600;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, oldPath.c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, unfinished.c_str(), times, 0), 0);
    std::vector<std::string> newJob = kJob;
    newJob[1] = "3";
    ASSERT_EQ(CompletedJobs(cache.path().c_str(), newJob).recordUnknown("6"), "");
    EXPECT_FALSE(exists(oldPath));
    EXPECT_FALSE(exists(unfinished));
}

// A record the filter cannot use counts as none, and says why, naming where it is; nothing there
// at all says nothing.
TEST(CompletedJobs, NamesARecordItCannotUse) {
    using Outcome = CompletedJobs::Earlier::Outcome;
    const std::string name = CompletedJobs::recordName(kJob);
    struct Case {
        const char* what;
        // Puts the unusable thing in place, given the cache folder.
        std::function<bool(const std::string& cache)> make;
        const char* says;
    } cases[] = {
        {"junk", [&](const std::string& cache) { return bool(std::ofstream(cache + "/" + name) << "junk"); },
         "not a record"},
        {"the id followed by two line ends",
         [&](const std::string& cache) {
             return bool(std::ofstream(cache + "/" + name) << "outcome-unknown\n17\n\n");
         },
         "not a record"},
        {"oversized",
         [&](const std::string& cache) {
             return bool(std::ofstream(cache + "/" + name)
                         << "outcome-unknown\n17" << std::string(5000, ' '));
         },
         "longer than any record"},
        {"a link",
         [&](const std::string& cache) {
             std::ofstream(cache + "/elsewhere") << "outcome-unknown\n17";
             return ::symlink((cache + "/elsewhere").c_str(), (cache + "/" + name).c_str()) == 0;
         },
         "a link"},
        {"a FIFO",
         [&](const std::string& cache) { return ::mkfifo((cache + "/" + name).c_str(), 0600) == 0; },
         "not a plain file"},
        {"a folder",
         [&](const std::string& cache) { return ::mkdir((cache + "/" + name).c_str(), 0700) == 0; },
         "a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder cache;
        ASSERT_FALSE(cache.path().empty());
        const std::string folder = cache.path() + "/" + CompletedJobs::kFolderName;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_TRUE(c.make(folder));
        const CompletedJobs::Earlier earlier = CompletedJobs(cache.path().c_str(), kJob).earlier();
        EXPECT_EQ(earlier.outcome, Outcome::None);
        EXPECT_NE(earlier.problem.find(folder + "/" + name), std::string::npos) << earlier.problem;
        EXPECT_NE(earlier.problem.find(c.says), std::string::npos) << earlier.problem;
    }

    // The folder replaced by a link.
    Folder cache;
    Folder elsewhere;
    ASSERT_FALSE(cache.path().empty());
    ASSERT_FALSE(elsewhere.path().empty());
    const std::string folder = cache.path() + "/" + CompletedJobs::kFolderName;
    const CompletedJobs job(cache.path().c_str(), kJob);
    EXPECT_EQ(job.earlier().problem, "") << "no folder is no record";
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), folder.c_str()), 0);
    std::ofstream(elsewhere.path() + "/" + name) << "outcome-unknown\n17";
    EXPECT_EQ(job.earlier().outcome, Outcome::None);
    EXPECT_NE(job.earlier().problem.find(folder + ": a link"), std::string::npos) << job.earlier().problem;

    // No record in a usable folder, and no cache folder at all, are no problem.
    ASSERT_EQ(::unlink(folder.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(job.earlier().problem, "");
    EXPECT_EQ(CompletedJobs(nullptr, kJob).earlier().problem, "");
    ASSERT_EQ(job.recordUnknown("17"), "");
    EXPECT_EQ(job.earlier().problem, "");
    EXPECT_EQ(job.earlier().printerJobId, "17");
}
