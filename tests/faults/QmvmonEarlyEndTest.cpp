// A job that ends early ends at the printer and in the audit, on the three paths (in-band to a
// network printer through its queue's backend, in-band to a USB printer, the TCP print channel):
// a cancel cuts the call under way, a block call stalled past its deadline leaves the printer's job
// cancelled, a finishJobData answered late leaves one copy at most, and a backend that stops taking
// data leaves no call behind. The job's call deadline is shortened (QMVMON_CALL_DEADLINE).

#include "CupsFilterHarness.h"
#include "LoopbackReservation.h"
#include "QmvmonFaultJob.h"
#include "SimulatedPrinter.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kQueue = "early-queue";
const char* const kJobId = "58";
constexpr size_t kBlock = 409600;
const char* const kCancelled = "Job failed, cancel job";
const char* const kFailed = "Job failed, use error-policy";
// The shortened deadline of the job's calls, in seconds.
constexpr int kDeadline = 2;

enum class Path { NetworkInBand, Usb, Tcp };

const char* name(Path path) {
    switch (path) {
    case Path::NetworkInBand:
        return "network in-band";
    case Path::Usb:
        return "USB in-band";
    case Path::Tcp:
        return "TCP print channel";
    }
    return "";
}

std::string jobBytes(size_t size) {
    std::string job = "\x1b%-12345X@PJL JOB\n@PJL SET PAPER=A4\n@PJL ENTER LANGUAGE=PCL\n";
    for (size_t i = 0; job.size() < size; ++i) {
        job += static_cast<char>((i * 131) & 0xFF);
    }
    job.resize(size);
    return job;
}

struct Outcome {
    CupsFilterHarness::Result run;
    std::vector<Json::Value> calls;
    // The printer's record of the job (job-<id>.json), null when it granted none.
    Json::Value job;
    std::string printerErrors;
    // From the start of the run, or from the cancel, to the audit line.
    double secondsToAudit = -1;
    double secondsFromCancelToAudit = -1;
    // The stalled call had ended at the printer when the run wrote its audit line.
    bool stalledCallEndedFirst = false;
};

struct EarlyEndJob {
    Path path = Path::NetworkInBand;
    std::vector<std::string> faults;
    size_t jobSize = 3 * kBlock;
    // Added to the backend's device URI (and the USB printer's): qvusbtest's options.
    std::string backendOptions;
    // SIGTERM once a line that begins with this is written, cancelDelayMs later.
    std::string cancelAfterLine;
    int cancelDelayMs = 0;
    // A method printer-sim stalls: the SIGTERM waits for the printer to hold its call.
    std::string cancelOnceHeld;
    // Made (releasing a call that printer-sim holds until it exists) once a line that begins with
    // releaseAfterLine is written.
    std::string releaseAfterLine;
    std::string releaseFile;
    int timeoutSeconds = 60;
    // A method whose call printer-sim stalls: whether its call was logged (it is once it ended)
    // by the time the audit line came.
    std::string stalledMethod;
    // A printer of the test's own, which outlives the run (printer-sim with faults above, when null).
    SimulatedPrinter* printer = nullptr;
    std::string jobId = kJobId;
    std::string title = "early.pdf";
    // The job's options argument.
    std::string options;
    // Added to qmvmon's environment.
    std::map<std::string, std::string> environment;
};

// printer-sim with the given faults on a free loopback address; null (and a test failure) when none starts.
std::unique_ptr<SimulatedPrinter> startPrinter(Path path, const std::vector<std::string>& faults,
                                               LoopbackReservation& reservation) {
    const std::vector<std::string> options = faultyPrinterOptions(path == Path::Tcp, faults);
    std::unique_ptr<SimulatedPrinter> printer;
    for (int attempt = 0; attempt < 5 && (printer == nullptr || !printer->running()); ++attempt) {
        printer.reset();
        reservation = LoopbackReservation();
        if (reservation.empty()) {
            break;
        }
        printer = std::make_unique<SimulatedPrinter>(QMVMON_PRINTER_SIM, reservation.address(), options);
    }
    if (printer == nullptr || !printer->running()) {
        ADD_FAILURE() << "no printer: " << (printer ? printer->failure() : "no free loopback address");
        return nullptr;
    }
    return printer;
}

// Waits until printer-sim holds a call of the method it stalls (at most 30 s: the test's checks
// then tell what happened).
void awaitHeld(const SimulatedPrinter& printer, const std::string& method) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (printer.standardError().find("." + method + " for ") == std::string::npos &&
           Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Outcome print(const EarlyEndJob& r) {
    LoopbackReservation reservation;
    std::unique_ptr<SimulatedPrinter> ownPrinter;
    SimulatedPrinter* printer = r.printer;
    Outcome outcome;
    if (printer == nullptr) {
        ownPrinter = startPrinter(r.path, r.faults, reservation);
        if (ownPrinter == nullptr) {
            return outcome;
        }
        printer = ownPrinter.get();
    }
    const std::string address = printer->address();
    const std::string usbUri = "qvusbtest://" + address + ":9100/?mod=STANDARD" + r.backendOptions;

    TemporaryFolder work;
    CupsFilterHarness::Job job = qmvmonJob(
        kQueue, r.jobId.c_str(), r.title, r.path == Path::Usb ? usbUri : "socket://" + address + ":9100",
        usbUri, work.write("job.prn", jobBytes(r.jobSize)), r.timeoutSeconds);
    job.environment["QMVMON_CALL_DEADLINE"] = std::to_string(kDeadline);
    job.environment.insert(r.environment.begin(), r.environment.end());
    job.arguments[5] = r.options;

    const Clock::time_point start = Clock::now();
    std::atomic<Clock::rep> cancelledAt{0};
    Clock::time_point auditAt{};
    std::thread canceller;
    job.onErrorLine = [&](const std::string& line, pid_t filter) {
        if (!r.cancelAfterLine.empty() && line.rfind(r.cancelAfterLine, 0) == 0 && !canceller.joinable()) {
            canceller = std::thread([&cancelledAt, filter, delay = r.cancelDelayMs, printer, &r] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                if (!r.cancelOnceHeld.empty()) {
                    awaitHeld(*printer, r.cancelOnceHeld);
                }
                cancelledAt = Clock::now().time_since_epoch().count();
                kill(filter, SIGTERM);
            });
        }
        if (!r.releaseAfterLine.empty() && line.rfind(r.releaseAfterLine, 0) == 0) {
            std::ofstream(r.releaseFile).put('\n');
        }
        if (line.rfind("ERROR: [monitor@", 0) == 0) {
            auditAt = Clock::now();
            if (!r.stalledMethod.empty()) {
                for (const Json::Value& call : printer->calls()) {
                    outcome.stalledCallEndedFirst |= call["method"].asString() == r.stalledMethod;
                }
            }
        }
    };
    outcome.run = CupsFilterHarness::run(job);
    if (canceller.joinable()) {
        canceller.join();
    }
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    if (auditAt != Clock::time_point{}) {
        outcome.secondsToAudit = seconds(auditAt - start);
        if (cancelledAt != 0) {
            outcome.secondsFromCancelToAudit =
                seconds(auditAt - Clock::time_point(Clock::duration(cancelledAt.load())));
        }
    }
    outcome.calls = printer->calls();
    for (const Json::Value& call : outcome.calls) {
        if (call["method"].asString() == "requestPrint" && call.isMember("jobID")) {
            Json::CharReaderBuilder reader;
            std::string errors;
            std::istringstream text(printer->file("job-" + call["jobID"].asString() + ".json"));
            Json::parseFromStream(reader, text, &outcome.job, &errors);
        }
    }
    outcome.printerErrors = printer->standardError();
    return outcome;
}

std::string field(const CupsFilterHarness::Result& run, const std::string& key) {
    const std::string line = run.lineStartingWith("ERROR: [monitor@");
    const std::string mark = " " + key + "=\"";
    const size_t begin = line.find(mark);
    if (begin == std::string::npos) {
        return "(no " + key + ")";
    }
    const size_t from = begin + mark.size();
    return line.substr(from, line.find('"', from) - from);
}

int count(const Outcome& o, const std::string& method, int reason = -1) {
    int n = 0;
    for (const Json::Value& call : o.calls) {
        if (call["method"].asString() == method && (reason < 0 || call["reason"].asInt() == reason)) {
            ++n;
        }
    }
    return n;
}

const Path kPaths[] = {Path::NetworkInBand, Path::Usb, Path::Tcp};

// A printer that takes one block a second, cancelled after its first block: the call under way is
// cut, no further block goes out, the printer gets cancelPrint with USERCANCEL, and the run ends at
// once with its audit line, far inside cupsd's JobKillDelay.
TEST(QmvmonEarlyEnd, CancelEndsTheJobAtThePrinterAtOnce) {
    for (const Path path : kPaths) {
        SCOPED_TRACE(name(path));
        EarlyEndJob r;
        r.path = path;
        r.jobSize = 6 * kBlock;
        r.faults = {R"({"method":"submitJobData","action":"stall","seconds":1,"times":-1})"};
        r.cancelAfterLine = "DEBUG: QMVMON submitJobData success block 0";
        const Outcome o = print(r);
        SCOPED_TRACE(o.run.errors);

        EXPECT_EQ(o.run.exitStatus, 5);
        EXPECT_GE(o.secondsFromCancelToAudit, 0);
        EXPECT_LT(o.secondsFromCancelToAudit, 5);
        // In-band, the cut block's late answer may fail the first cancelPrint, which is then sent again.
        EXPECT_GE(count(o, "cancelPrint", 1), 1);
        EXPECT_EQ(count(o, "cancelPrint"), count(o, "cancelPrint", 1));
        EXPECT_LE(count(o, "submitJobData"), 2);
        EXPECT_EQ(o.job["state"].asString(), "cancelled");
        EXPECT_EQ(o.job["cancelledBy"].asString(), "client");
        EXPECT_EQ(field(o.run, "result"), kCancelled);
        EXPECT_EQ(field(o.run, "jobInfo"), "user cancel");
        EXPECT_EQ(o.run.lineStartingWith("ERROR: QMVMON job 58 end"),
                  std::string("ERROR: QMVMON job 58 end, ") + kCancelled);
    }
}

int auditLines(const Outcome& o) {
    int n = 0;
    for (const std::string& line : o.run.errorLines()) {
        n += line.rfind("ERROR: [monitor@", 0) == 0 ? 1 : 0;
    }
    return n;
}

// A cancel at every wait of the run, as cupsd sends it (SIGTERM) while printer-sim stalls or
// trickles one call: the call under way is cut, no further call goes out, and the run ends within
// the cancel's time with one audit line that says what the printer holds of the job (nothing,
// the job cancelled, the job completed) or that it could not tell.
TEST(QmvmonEarlyEnd, ACancelAtEveryStageEndsWithWhatThePrinterHolds) {
    const char* const kCompleted = "Job completed successfully";
    const char* const kUserCancel = "user cancel";
    const char* const kAfterCompletion = "user cancel after the printer had completed the job";
    const char* const kEmptyJobHeld = "user cancel, the printer may hold an empty job";
    const char* const kUnknown = "user cancel, the job's outcome at the printer is unknown";
    const char* const kLongStall = R"(,"action":"stall","seconds":30})";
    // The work done, its answer sent a byte every 0.15 s: some 8 s for the whole frame.
    const char* const kTrickledFinish = R"({"method":"finishJobData","action":"trickle","seconds":0.15})";
    struct Case {
        const char* stage;
        Path path;
        std::string fault;
        std::string backendOptions;
        const char* cancelAfter;
        int delayMs;
        // The printer's stored job afterwards: "" for none.
        const char* jobState;
        const char* result;
        const char* jobInfo;
        // No call of these reaches the printer after the cancel.
        std::vector<std::string> notCalled;
        // The stalled call: the run ends before the printer ends it.
        const char* stalled;
    };
    const std::string after = "DEBUG: QMVMON read data size < 0";
    const Case cases[] = {
        {"getVersion stalled", Path::NetworkInBand, std::string(R"({"method":"getVersion")") + kLongStall, "",
         "ERROR: device ip: ", 500, "", kCancelled, kUserCancel, {"login", "exportTableData"}, "getVersion"},
        {"getVersion stalled", Path::Tcp, std::string(R"({"method":"getVersion")") + kLongStall, "",
         "ERROR: device ip: ", 500, "", kCancelled, kUserCancel, {"login", "exportTableData"}, "getVersion"},
        {"control login stalled", Path::NetworkInBand, std::string(R"({"method":"login")") + kLongStall, "",
         "ERROR: device ip: ", 500, "", kCancelled, kUserCancel, {"exportTableData", "requestPrint"}, "login"},
        {"exportTableData stalled", Path::NetworkInBand,
         std::string(R"({"method":"exportTableData")") + kLongStall, "", "ERROR: QMVMON control channel login now",
         300, "", kCancelled, kUserCancel, {"getSecuritySettings", "requestPrint"}, "exportTableData"},
        // Six OFFLINE answers, each given after 0.9 s: the poll would run for about 6 s.
        {"USB status poll", Path::Usb, "", "&offline=6&late=900", "DEBUG: QMVMON getPrinterStatus", 0, "",
         kCancelled, kUserCancel, {"login", "requestPrint"}, ""},
        {"requestPrint answered late", Path::NetworkInBand,
         R"({"method":"requestPrint","action":"stall","seconds":1})", "",
         "DEBUG: QMVMON getSecuritySetting success", 200, "cancelled", kCancelled, kUserCancel,
         {"submitJobData"}, ""},
        {"requestPrint answered late", Path::Usb, R"({"method":"requestPrint","action":"stall","seconds":1})", "",
         "DEBUG: QMVMON getSecuritySetting success", 200, "cancelled", kCancelled, kUserCancel,
         {"submitJobData"}, ""},
        {"requestPrint answered late", Path::Tcp, R"({"method":"requestPrint","action":"stall","seconds":1})", "",
         "DEBUG: QMVMON getSecuritySetting success", 200, "cancelled", kCancelled, kUserCancel,
         {"submitJobData"}, ""},
        {"requestPrint not answered", Path::Usb, std::string(R"({"method":"requestPrint")") + kLongStall, "",
         "DEBUG: QMVMON getSecuritySetting success", 200, "", kCancelled, kEmptyJobHeld, {"submitJobData"},
         "requestPrint"},
        {"requestPrint not answered", Path::NetworkInBand,
         std::string(R"({"method":"requestPrint")") + kLongStall, "", "DEBUG: QMVMON getSecuritySetting success",
         200, "", kCancelled, kEmptyJobHeld, {"submitJobData"}, "requestPrint"},
        {"finishJobData stalled", Path::NetworkInBand, R"({"method":"finishJobData","action":"stall","seconds":2})",
         "", after.c_str(), 300, "cancelled", kCancelled, kUserCancel, {}, ""},
        {"finishJobData stalled", Path::Tcp, R"({"method":"finishJobData","action":"stall","seconds":2})", "",
         after.c_str(), 300, "cancelled", kCancelled, kUserCancel, {}, ""},
        // The stream carries the cancel after the finish: the printer has completed the job by then.
        {"finishJobData stalled", Path::Usb, R"({"method":"finishJobData","action":"stall","seconds":2})", "",
         after.c_str(), 300, "completed", kCompleted, kAfterCompletion, {}, ""},
        {"finishJobData trickled", Path::NetworkInBand,
         kTrickledFinish, "", after.c_str(), 300, "completed",
         kCompleted, kAfterCompletion, {}, ""},
        {"finishJobData trickled", Path::Tcp, kTrickledFinish, "",
         after.c_str(), 300, "completed", kCompleted, kAfterCompletion, {}, ""},
        // The trickled answer holds the stream past the cancel's time: nobody can say.
        {"finishJobData trickled", Path::Usb, kTrickledFinish, "",
         after.c_str(), 300, "completed", kCancelled, kUnknown, {}, ""},
    };
    std::vector<Case> table(std::begin(cases), std::end(cases));
    // After the printer took the job's end: the job is printed, and said so (a restart would print
    // it twice).
    for (const Path path : kPaths) {
        table.push_back({"after the end", path, R"({"method":"logout","action":"stall","seconds":1})", "",
                         "DEBUG: QMVMON finishJobData success", 0, "completed", kCompleted, kAfterCompletion,
                         {"cancelPrint"}, ""});
    }
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.stage) + ", " + name(c.path));
        EarlyEndJob r;
        r.path = c.path;
        if (!c.fault.empty()) {
            r.faults = {c.fault};
        }
        r.backendOptions = c.backendOptions;
        r.cancelAfterLine = c.cancelAfter;
        r.cancelDelayMs = c.delayMs;
        r.stalledMethod = c.stalled;
        const Outcome o = print(r);
        SCOPED_TRACE(o.run.errors);
        std::cout << "[ figures  ] " << c.stage << ", " << name(c.path) << ": audit " << o.secondsFromCancelToAudit
                  << " s after SIGTERM\n";

        EXPECT_EQ(auditLines(o), 1);
        EXPECT_EQ(field(o.run, "result"), c.result);
        EXPECT_EQ(field(o.run, "jobInfo"), c.jobInfo);
        EXPECT_EQ(o.run.exitStatus, std::string(c.result) == kCompleted ? 0 : 5);
        EXPECT_EQ(o.job["state"].asString(), c.jobState);
        for (const std::string& method : c.notCalled) {
            EXPECT_EQ(count(o, method), 0) << method;
        }
        EXPECT_FALSE(o.stalledCallEndedFirst);
        if (c.path == Path::Usb && std::string(c.cancelAfter).rfind("DEBUG: QMVMON getPrinterStatus", 0) == 0) {
            // The poll stops at the cancel: the print mode is never asked for.
            EXPECT_EQ(o.run.errors.find("ERROR: QMVMON mode "), std::string::npos);
        }
    }
}

// A job the printer completed although the user cancelled it (its finishJobData under way): cupsd
// keeps it canceled, and a restart runs qmvmon again on the same job. That run sends nothing to the
// printer and says so; another job (another id, another title) prints. Where qmvmon has no cache
// folder to keep it in, the job prints all the same, and a restart prints it again. The printer
// holds the job's end until the cancel has come, and then completes it.
TEST(QmvmonEarlyEnd, ARestartOfAJobThePrinterCompletedPrintsNothing) {
    const char* const kCompleted = "Job completed successfully";
    const char* const kNotAgain = "restart of a job the printer had completed, not printed again";
    TemporaryFolder cache;
    TemporaryFolder releases;
    const std::string notAFolder = cache.write("not-a-folder", "");
    struct Case {
        const char* name;
        // Unset when empty.
        std::string cacheFolder;
        // The restart is printed again: there was nowhere to keep that the printer completed it.
        bool printedAgain;
    };
    const Case cases[] = {
        {"with the cache folder", cache.path(), false},
        {"without a cache folder", "", true},
        {"with a cache folder that cannot be written", notAFolder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackReservation reservation;
        const std::string release = releases.path() + "/" + std::to_string(&c - cases);
        const std::unique_ptr<SimulatedPrinter> printer = startPrinter(
            Path::Usb,
            {R"({"method":"finishJobData","action":"stall","seconds":30,"until":")" + release + "\"}"},
            reservation);
        ASSERT_NE(printer, nullptr);
        EarlyEndJob r;
        r.path = Path::Usb;
        r.printer = printer.get();
        r.cancelOnceHeld = "finishJobData";
        r.releaseAfterLine = "ERROR: QMVMON user cancel";
        r.releaseFile = release;
        r.jobSize = 2 * kBlock;
        r.environment["PRINTER"] = kQueue;
        if (!c.cacheFolder.empty()) {
            r.environment["CUPS_CACHEDIR"] = c.cacheFolder;
        }
        r.cancelAfterLine = "DEBUG: QMVMON read data size < 0";
        const std::string jobOptions = "job-uuid=urn:uuid:2e2cbf92-973a-3630-6f36-882629c2bd8d "
                                       "time-at-creation=1797338562 ";
        r.options = jobOptions + "time-at-processing=1797338563";
        const Outcome first = print(r);
        {
            SCOPED_TRACE(first.run.errors);
            EXPECT_EQ(first.run.exitStatus, 0);
            EXPECT_EQ(first.job["state"].asString(), "completed");
            EXPECT_EQ(field(first.run, "jobInfo"), "user cancel after the printer had completed the job");
            EXPECT_EQ(first.run.errors.find("completed job not recorded") == std::string::npos,
                      !c.cacheFolder.empty() && c.cacheFolder != notAFolder);
        }

        // cupsd's restart: the same job, not cancelled this time; cupsd dates each run of it anew.
        r.cancelAfterLine.clear();
        r.options = jobOptions + "time-at-completed=1797338568 time-at-processing=1797338572";
        const Outcome restart = print(r);
        SCOPED_TRACE(restart.run.errors);
        EXPECT_EQ(restart.run.exitStatus, 0);
        EXPECT_EQ(auditLines(restart), 1);
        EXPECT_EQ(field(restart.run, "result"), kCompleted);
        EXPECT_EQ(count(restart, "requestPrint"), c.printedAgain ? 2 : 1);
        if (c.printedAgain) {
            EXPECT_EQ(restart.job["state"].asString(), "completed");
            continue;
        }
        EXPECT_EQ(field(restart.run, "jobInfo"), kNotAgain);
        // Not a call of any kind, nor a byte to the backend.
        EXPECT_EQ(restart.calls.size(), first.calls.size());
        EXPECT_TRUE(restart.run.output.empty());

        // Other jobs print: the id or the title tells them from the completed one.
        EarlyEndJob other = r;
        other.jobId = "59";
        const Outcome otherId = print(other);
        EXPECT_EQ(count(otherId, "requestPrint"), 2) << otherId.run.errors;
        EXPECT_EQ(field(otherId.run, "result"), kCompleted) << otherId.run.errors;
        other = r;
        other.title = "early-2.pdf";
        const Outcome otherTitle = print(other);
        EXPECT_EQ(count(otherTitle, "requestPrint"), 3) << otherTitle.run.errors;
        EXPECT_EQ(otherTitle.job["state"].asString(), "completed");
    }
}

// An empty input (the filter before this one failed) prints nothing: the job fails and its audit
// line says so, on every path and in pass-through alike.
TEST(QmvmonEarlyEnd, AJobWithoutDataFailsAndSaysNothingWasPrinted) {
    for (const Path path : kPaths) {
        SCOPED_TRACE(name(path));
        EarlyEndJob r;
        r.path = path;
        r.jobSize = 0;
        const Outcome o = print(r);
        SCOPED_TRACE(o.run.errors);

        EXPECT_EQ(o.run.exitStatus, 1);
        EXPECT_EQ(field(o.run, "result"), kFailed);
        EXPECT_EQ(field(o.run, "jobInfo"), "job failed, the job holds no data, nothing was printed");
        EXPECT_EQ(count(o, "requestPrint"), 0);
    }
}

// A block call that gets no answer within its deadline, or whose connection the printer closes:
// the job fails and the printer's job is cancelled, over a link that is open (a network printer's
// command port; the USB printer's reopened stream).
TEST(QmvmonEarlyEnd, BlockCallLostPastItsDeadlineLeavesThePrintersJobCancelled) {
    struct Case {
        Path path;
        const char* fault;
    } cases[] = {
        {Path::NetworkInBand, R"({"method":"submitJobData","action":"stall","seconds":3,"after":1})"},
        {Path::Usb, R"({"method":"submitJobData","action":"stall","seconds":3,"after":1})"},
        {Path::Tcp, R"({"method":"submitJobData","action":"stall","seconds":3,"after":1})"},
        {Path::NetworkInBand, R"({"method":"submitJobData","action":"close","after":1})"},
        {Path::Tcp, R"({"method":"submitJobData","action":"close","after":1})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(name(c.path)) + " " + c.fault);
        EarlyEndJob r;
        r.path = c.path;
        r.faults = {c.fault};
        const Outcome o = print(r);
        SCOPED_TRACE(o.run.errors);

        EXPECT_EQ(o.run.exitStatus, 1);
        EXPECT_EQ(field(o.run, "result"), kFailed);
        EXPECT_GE(count(o, "cancelPrint", 3), 1);
        EXPECT_EQ(o.job["state"].asString(), "cancelled");
        EXPECT_EQ(o.job["reason"].asInt(), 3);
    }
}

// finishJobData answered after its deadline (75 s against 60 s, here scaled down): the printer's own
// state decides. Asked over the stream it answers once the late finish is done (released when
// qmvmon asks): completed, the job is done. Asked on its command port meanwhile it is still
// printing: cancelled and failed, so that the restart prints it once. Never two copies.
TEST(QmvmonEarlyEnd, LateFinishLeavesAtMostOneCopy) {
    TemporaryFolder releases;
    for (const Path path : kPaths) {
        SCOPED_TRACE(name(path));
        EarlyEndJob r;
        r.path = path;
        r.releaseFile = releases.path() + "/" + name(path);
        r.faults = {R"({"method":"finishJobData","action":"stall","seconds":30,"until":")" + r.releaseFile +
                    "\"}"};
        if (path == Path::Usb) {
            r.releaseAfterLine = "ERROR: QMVMON finishJobData reply lost";
        }
        const Outcome o = print(r);
        SCOPED_TRACE(o.run.errors);

        EXPECT_GE(count(o, "getJobStatus"), 1);
        if (path == Path::Usb) {
            EXPECT_EQ(o.run.exitStatus, 0);
            EXPECT_EQ(o.job["state"].asString(), "completed");
            EXPECT_EQ(field(o.run, "result"), "Job completed successfully");
        } else {
            EXPECT_EQ(o.run.exitStatus, 1);
            EXPECT_EQ(o.job["state"].asString(), "cancelled");
            EXPECT_GE(count(o, "cancelPrint", 3), 1);
            EXPECT_EQ(field(o.run, "result"), kFailed);
        }
    }

    // A USB printer that finishes only after the question's own time: the job fails, and its audit
    // line says that nobody knows what the printer made of it. The run does not wait for it.
    EarlyEndJob r;
    r.path = Path::Usb;
    r.faults = {R"({"method":"finishJobData","action":"stall","seconds":30})"};
    r.stalledMethod = "finishJobData";
    const Outcome o = print(r);
    SCOPED_TRACE(o.run.errors);
    EXPECT_EQ(o.run.exitStatus, 1);
    EXPECT_EQ(field(o.run, "result"), kFailed);
    EXPECT_EQ(field(o.run, "jobInfo"),
              "job failed, finishJobData not answered, the job's outcome at the printer is unknown");
    EXPECT_FALSE(o.stalledCallEndedFirst);
}

// The queue's backend stops taking data (a printer that stops reading during a jam) for longer than
// the call's deadline and the 12 s a caller waits for a call's worker: the write to standard output
// ends at the deadline, no call is left behind on the link, no later call writes into it, and the
// run ends with its audit line long before the backend reads again. The printer never gets a
// corrupted frame; a network printer's job is cancelled on its command port.
TEST(QmvmonEarlyEnd, BackendThatStopsTakingDataLeavesNoCallBehind) {
    for (const Path path : {Path::NetworkInBand, Path::Usb}) {
        SCOPED_TRACE(name(path));
        EarlyEndJob r;
        r.path = path;
        r.jobSize = 4 * kBlock;
        // The hold starts just past the first block, so that the second cannot fit whole into what
        // lies between qmvmon and the printer (two pipes, the harness's and the backend's 64 KiB
        // reads, and the backend's last read past the hold's mark): with the hold at 600000 bytes
        // a busy machine sometimes let the whole block through, and the cancel then went out on a
        // whole stream, as it should.
        r.backendOptions = "&holdafter=" + std::to_string(kBlock + 10240) + "&holdfor=" +
                           std::to_string(kDeadline + 14);
        r.timeoutSeconds = 90;
        const Outcome o = print(r);
        SCOPED_TRACE(o.run.errors);

        EXPECT_EQ(o.run.exitStatus, 1);
        EXPECT_EQ(field(o.run, "result"), kFailed);
        EXPECT_GE(o.secondsToAudit, 0);
        EXPECT_LT(o.secondsToAudit, kDeadline + 10);
        EXPECT_EQ(o.run.errors.find("left behind"), std::string::npos);
        EXPECT_EQ(o.printerErrors.find("dropped the connection"), std::string::npos) << o.printerErrors;
        if (path == Path::NetworkInBand) {
            EXPECT_EQ(o.job["state"].asString(), "cancelled");
            EXPECT_EQ(count(o, "cancelPrint", 3), 1);
        } else {
            // The stream holds half a frame: nothing more may go on it, the cancel neither, and it
            // is not asked again and again until the deadline. The printer cannot tell bytes sent
            // after the cut from the rest of the cut frame (the backend passes on both once the
            // hold ends, and the stream then ends inside that frame): qmvmon's own lines show
            // whether it sent any.
            EXPECT_EQ(count(o, "cancelPrint"), 0);
            std::vector<std::string> cancelLines;
            for (const std::string& line : o.run.errorLines()) {
                if (line.find("QMVMON cancelPrint") != std::string::npos) {
                    cancelLines.push_back(line);
                }
            }
            EXPECT_EQ(cancelLines, std::vector<std::string>{
                                       "ERROR: QMVMON cancelPrint not sent: a frame was cut half-way on the stream"});
        }
    }
}

} // namespace
