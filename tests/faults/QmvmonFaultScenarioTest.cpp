// The print filter against a printer that fails on the wire: garbage and oversize frames, exception
// replies, replies without the method's response, a connection closed in the middle of a reply frame
// and a reply that never comes within the call's deadline. Every run must end on its own, with the
// exit status, the job message and the audit record that its phase gives such a failure.

#include "CupsFilterHarness.h"
#include "FrameCuttingRelay.h"
#include "LoopbackReservation.h"
#include "QmvmonFaultJob.h"
#include "SimulatedPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

const char* const kQueue = "fault-queue";
const char* const kJobId = "77";
const char* const kFailedResult = "Job failed, use error-policy";
const char* const kCommunicationFailure = "打印错误，通信异常，请检查打印机连接";
const char* const kControlFailure = "job failed, Timeout or IOError";
const char* const kControlCatchLine = "ERROR: QMVMON init catch Timeout or IOError";
constexpr size_t kJobSize = 1000000; // two whole blocks and a part

std::string jobBytes(size_t size) {
    std::string job = "\x1b%-12345X@PJL JOB\n@PJL SET PAPER=A4\n@PJL ENTER LANGUAGE=PCL\n";
    for (size_t i = 0; job.size() < size; ++i) {
        job += static_cast<char>((i * 131) & 0xFF);
    }
    job.resize(size);
    return job;
}

enum class Printer { InBand, OldSystem };

struct FaultCase {
    const char* name = "";
    Printer printer = Printer::InBand;
    std::vector<std::string> faults; // printer-sim --fault rules
    int cutPort = 0;                 // with a port, the relay cuts its cutFrame-th reply frame
    int cutFrame = 0;
    std::string jobInfo;
    std::vector<std::string> lines; // standard error lines that must be there
    std::string absent;             // text that must not be on standard error
    bool jobEnd = false;            // finishJobData and logout still reach the printer
    int timeoutSeconds = 40;
};

// Test names in place of the bytes of the case.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

struct RunOutcome {
    CupsFilterHarness::Result run;
    std::vector<std::string> methods; // the printer's call log, by method
    std::string deviceIp;
};

RunOutcome runAgainstFaultyPrinter(const FaultCase& c) {
    TemporaryFolder work;
    const std::vector<std::string> options = faultyPrinterOptions(c.printer == Printer::OldSystem, c.faults);

    // The printer, and the relay in front of it when a frame is to be cut, each on a free address;
    // on others when something outside the tests takes one between the choice and the start.
    LoopbackReservation printerAddress;
    LoopbackReservation relayAddress;
    std::unique_ptr<SimulatedPrinter> printer;
    std::unique_ptr<FrameCuttingRelay> relay;
    std::string failure = "no free loopback address";
    for (int attempt = 0; attempt < 5; ++attempt) {
        printer.reset();
        printerAddress = LoopbackReservation();
        if (printerAddress.empty()) {
            break;
        }
        printer = std::make_unique<SimulatedPrinter>(QMVMON_PRINTER_SIM, printerAddress.address(), options);
        if (!printer->running()) {
            failure = printer->failure();
            continue;
        }
        if (c.cutPort == 0) {
            break;
        }
        relayAddress = LoopbackReservation();
        if (relayAddress.empty()) {
            failure = "no free loopback address for the relay";
            break;
        }
        relay =
            std::make_unique<FrameCuttingRelay>(relayAddress.address(), printer->address(),
                                                std::vector<int>{9202, 9201, 9100}, c.cutPort, c.cutFrame);
        if (relay->listening()) {
            break;
        }
        failure = relay->failure();
        relay.reset();
    }
    RunOutcome outcome;
    if (printer == nullptr || !printer->running() || (c.cutPort != 0 && relay == nullptr)) {
        ADD_FAILURE() << failure;
        return outcome;
    }
    const std::string address = relay != nullptr ? relay->address() : printer->address();

    // In-band printers get the frames through the queue's backend, relayed to their raw port.
    const CupsFilterHarness::Job job =
        qmvmonJob(kQueue, kJobId, "faults.pdf", "socket://" + address + ":9100",
                  "qvusbtest://" + address + ":9100/?mod=STANDARD", work.write("job.prn", jobBytes(kJobSize)),
                  c.timeoutSeconds);

    outcome.run = CupsFilterHarness::run(job);
    outcome.deviceIp = address;
    for (const Json::Value& call : printer->calls()) {
        outcome.methods.push_back(call["method"].asString());
    }
    if (relay) {
        EXPECT_TRUE(relay->cut()) << "the reply frame to cut never came";
    }
    return outcome;
}

bool called(const RunOutcome& outcome, const std::string& method) {
    return std::find(outcome.methods.begin(), outcome.methods.end(), method) != outcome.methods.end();
}

void expectFailureRecord(const RunOutcome& outcome, const FaultCase& c) {
    const CupsFilterHarness::Result& run = outcome.run;
    SCOPED_TRACE(run.errors + "\n--- backend ---\n" + run.backendErrors);
    EXPECT_FALSE(run.timedOut) << "the filter did not end by itself";
    EXPECT_EQ(run.exitStatus, 1);

    const std::vector<std::string> lines = run.errorLines();
    for (const std::string& expected : c.lines) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
            << "missing line: " << expected;
    }
    if (!c.absent.empty()) {
        EXPECT_EQ(run.errors.find(c.absent), std::string::npos) << "unexpected: " << c.absent;
    }
    EXPECT_NE(run.errors.find("ERROR: QMVMON job " + std::string(kJobId) + " end, " + kFailedResult),
              std::string::npos);

    static const std::regex fields(R"re(deviceIp="([^"]*)".* result="([^"]*)" jobInfo="([^"]*)"\] $)re");
    const std::string record = run.lineStartingWith("ERROR: [monitor@");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(record, match, fields)) << record;
    EXPECT_EQ(match[1].str(), outcome.deviceIp);
    EXPECT_EQ(match[2].str(), kFailedResult);
    EXPECT_EQ(match[3].str(), c.jobInfo);

    EXPECT_EQ(called(outcome, "finishJobData"), c.jobEnd);
    EXPECT_EQ(called(outcome, "logout"), c.jobEnd);
}

FaultCase controlFailure(const char* name, std::vector<std::string> faults) {
    FaultCase c;
    c.name = name;
    c.faults = std::move(faults);
    c.jobInfo = kControlFailure;
    c.lines = {kControlCatchLine};
    return c;
}

FaultCase communicationFailure(const char* name, Printer printer, std::vector<std::string> faults) {
    FaultCase c;
    c.name = name;
    c.printer = printer;
    c.faults = std::move(faults);
    c.jobInfo = kCommunicationFailure;
    // The log line and the message that CUPS shows for the job read alike.
    c.lines = {std::string("ERROR: ") + kCommunicationFailure};
    return c;
}

std::vector<FaultCase> quickFaults() {
    std::vector<FaultCase> list;
    // The control channel: every broken reply ends the run before the job is touched.
    list.push_back(controlFailure("GarbageVersionReplyEndsTheControlPhase",
                                  {R"({"method":"getVersion","action":"garbage"})"}));
    list.push_back(controlFailure("OversizeTableReplyEndsTheControlPhase",
                                  {R"({"method":"exportTableData","action":"oversize"})"}));
    list.push_back(controlFailure("ExceptionReplyToTheControlLoginEndsTheControlPhase",
                                  {R"({"service":"UserService","method":"login","action":"exception"})"}));
    {
        FaultCase c = controlFailure("VersionReplyCutMidFrameEndsTheControlPhase", {});
        c.cutPort = 9202;
        c.cutFrame = 1;
        list.push_back(c);
    }
    {
        FaultCase c;
        c.name = "TableReplyWithoutItsResponseEndsTheControlPhase";
        c.faults = {R"({"method":"exportTableData","action":"noField"})"};
        c.jobInfo = "job failed, exportTableData failed, error code : -1";
        c.lines = {"ERROR: QMVMON exportTableData failed"};
        list.push_back(c);
    }

    // The job, in-band through the queue's backend.
    list.push_back(communicationFailure("GarbageSettingsReplyInBandIsACommunicationFailure", Printer::InBand,
                                        {R"({"method":"getSecuritySettings","action":"garbage"})"}));
    list.push_back(communicationFailure("OversizeBlockReplyInBandIsACommunicationFailure", Printer::InBand,
                                        {R"({"method":"submitJobData","action":"oversize","after":1})"}));
    list.push_back(communicationFailure("ExceptionReplyToRequestPrintInBandIsACommunicationFailure",
                                        Printer::InBand,
                                        {R"({"method":"requestPrint","action":"exception"})"}));
    {
        // Frames on the raw port: login, security settings, requestPrint, then the first block's.
        FaultCase c =
            communicationFailure("BlockReplyCutMidFrameInBandIsACommunicationFailure", Printer::InBand, {});
        c.cutPort = 9100;
        c.cutFrame = 4;
        list.push_back(c);
    }
    {
        // Not "not JSON": the reply had no settings at all.
        FaultCase c;
        c.name = "SettingsReplyWithoutItsResponseFailsTheJob";
        c.faults = {R"({"method":"getSecuritySettings","action":"noField"})"};
        c.jobInfo = "job failed, getSecuritySetting failed, error code : -1";
        c.lines = {"ERROR: QMVMON getSecuritySetting failed"};
        c.absent = "返回值非json";
        list.push_back(c);
    }
    {
        FaultCase c;
        c.name = "BlockReplyWithoutItsResponseFailsTheJobAndEndsIt";
        c.faults = {R"({"method":"submitJobData","action":"noField","after":1})"};
        c.jobInfo = "job failed, submitJobData failed, error code : -1";
        c.lines = {"ERROR: QMVMON submitJobData failed"};
        c.jobEnd = true;
        list.push_back(c);
    }

    // The job over the TCP channels of an old system.
    list.push_back(communicationFailure("GarbageBlockReplyOnTheTcpPrintChannelIsACommunicationFailure",
                                        Printer::OldSystem,
                                        {R"({"method":"submitJobData","action":"garbage","after":1})"}));
    list.push_back(communicationFailure("ExceptionReplyOnTheTcpPrintChannelIsACommunicationFailure",
                                        Printer::OldSystem,
                                        {R"({"method":"requestPrint","action":"exception"})"}));
    {
        FaultCase c = communicationFailure("BlockReplyCutMidFrameOnTheTcpPrintChannelIsACommunicationFailure",
                                           Printer::OldSystem, {});
        // Print channel frames: requestPrint, then one per block.
        c.cutPort = 9201;
        c.cutFrame = 3;
        list.push_back(c);
    }
    return list;
}

// A printer that stops answering in the middle of a job. The call's 60-second deadline does not cut a
// blocked exchange short; the channel's own receive time-out does: 120 s on the TCP channels, and on
// the in-band channel the 300 s wait for a reply frame. The printer stalls longer than either, and
// the filter must give up at its time-out, not when the printer answers.
FaultCase stallOnTheTcpPrintChannel() {
    FaultCase c =
        communicationFailure("StallBeyondTheReceiveTimeoutOnTheTcpPrintChannel", Printer::OldSystem,
                             {R"({"method":"submitJobData","action":"stall","seconds":400,"after":1})"});
    c.timeoutSeconds = 150;
    return c;
}

FaultCase stallInBand() {
    FaultCase c = communicationFailure("StallBeyondTheReplyWaitInBand", Printer::InBand,
                                       {R"({"method":"requestPrint","action":"stall","seconds":600})"});
    c.timeoutSeconds = 330;
    return c;
}

class QmvmonFaultScenario : public ::testing::TestWithParam<FaultCase> {};

TEST_P(QmvmonFaultScenario, EndsWithTheFailureOfItsPhase) {
    const FaultCase& c = GetParam();
    expectFailureRecord(runAgainstFaultyPrinter(c), c);
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Quick, QmvmonFaultScenario, ::testing::ValuesIn(quickFaults()), caseName);
INSTANTIATE_TEST_SUITE_P(Stall, QmvmonFaultScenario, ::testing::Values(stallOnTheTcpPrintChannel()),
                         caseName);
// Five minutes and more: run by hand (--gtest_filter='LongStall/*'), not in the suite.
INSTANTIATE_TEST_SUITE_P(LongStall, QmvmonFaultScenario, ::testing::Values(stallInBand()), caseName);

} // namespace
