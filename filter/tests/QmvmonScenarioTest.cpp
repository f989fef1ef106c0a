// The whole filter against the printer simulator, run as CUPS runs it: exit status, the calls the
// printer received, what it stored, the job ticket and the audit line.

#include "CupsFilterHarness.h"
#include "SimulatedPrinter.h"
#include "Utils.h"

#include <CompletedJobs.h>
#include <FilterSettings.h>
#include <SystemService.h>
#include <TSecurityTransport.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kQueue = "secure-queue";
const char* const kJobId = "42";
const char* const kUser = "alice";
const char* const kTitle = "report.pdf";
const char* const kDriver = "Ozmira Secure Laser Printer";
constexpr size_t kBlock = 409600;

// Addresses of their own, so that these tests can run beside the simulator's.
std::string nextAddress() {
    static std::atomic<int> next{0};
    return "127.0.0." + std::to_string(60 + next++ % 20);
}

// A PJL job header naming the paper, then print data (zero bytes included) up to size bytes.
std::string jobBytes(size_t size) {
    std::string job = "\x1b%-12345X@PJL JOB\n@PJL SET PAPER=A4\n@PJL ENTER LANGUAGE=PCL\n";
    std::mt19937 random(7);
    while (job.size() < size) {
        job += static_cast<char>(random() % 8 == 0 ? 0 : random() & 0xFF);
    }
    job.resize(size);
    return job;
}

// One call of the printer's log as "port service.method[index,bytes](reason)=result"; a call the
// printer did not answer is only named.
std::string describe(const Json::Value& call) {
    std::string text = std::to_string(call["port"].asInt()) + " " + call["service"].asString() + "." +
                       call["method"].asString();
    if (call["resultCode"].isNull()) {
        return text;
    }
    if (call.isMember("index")) {
        text += "[" + std::to_string(call["index"].asInt64()) + "," +
                std::to_string(call["bytes"].asInt64()) + "]";
    }
    if (call.isMember("reason")) {
        text += "(reason " + std::to_string(call["reason"].asInt()) + ")";
    }
    return text + "=" + std::to_string(call["resultCode"].asInt());
}

std::vector<std::string> describeAll(const std::vector<Json::Value>& calls) {
    std::vector<std::string> texts;
    for (const Json::Value& call : calls) {
        texts.push_back(describe(call));
    }
    return texts;
}

// Expected call lists, built from the steps of a job.
struct Calls {
    std::vector<std::string> list;

    Calls& add(const std::string& call) {
        list.push_back(call);
        return *this;
    }
    // The mode check of a printer in COMPAT or FORWARD mode.
    Calls& compatControl() {
        return add("9202 SystemService.getVersion=0")
            .add("9202 UserService.login=0")
            .add("9202 SystemService.exportTableData=0");
    }
    // The mode check of a STANDARD printer on the network, which asks its identity too.
    Calls& control() { return compatControl().add(kIdentity); }
    // Login, the printer's identity where it was not asked yet (USB), security settings and a
    // granted job: commands on commandPort, print data on printPort.
    Calls& setUp(int commandPort, int printPort) {
        const std::string command = std::to_string(commandPort) + " ";
        add(command + "UserService.login=0");
        if (std::none_of(list.begin(), list.end(), [](const std::string& call) {
                return call.find("DeviceService.getDeviceInfo") != std::string::npos;
            })) {
            add(command + "DeviceService.getDeviceInfo=0");
        }
        return add(command + "SecurityService.getSecuritySettings=0")
            .add(std::to_string(printPort) + " PrintService.requestPrint=0");
    }
    static constexpr const char* kIdentity = "9202 DeviceService.getDeviceInfo=0";
    Calls& blocks(int printPort, size_t jobSize, int64_t firstIndex = 0) {
        int64_t index = firstIndex;
        for (size_t offset = 0; offset < jobSize; offset += kBlock) {
            add(std::to_string(printPort) + " PrintService.submitJobData[" + std::to_string(index++) + "," +
                std::to_string(std::min(kBlock, jobSize - offset)) + "]=0");
        }
        return *this;
    }
    Calls& finish(int commandPort, int printPort) {
        return add(std::to_string(printPort) + " PrintService.finishJobData=0")
            .add(std::to_string(commandPort) + " UserService.logout=0");
    }
    Calls& standardJob(int commandPort, int printPort, size_t jobSize) {
        return setUp(commandPort, printPort).blocks(printPort, jobSize).finish(commandPort, printPort);
    }
};

struct AuditFields {
    std::string deviceIp;
    std::string result = "Job completed successfully";
    std::string jobInfo;
    std::string jobName = kTitle;
    std::string paperType = "A4";
    std::string duplex = "0";
    std::string color = "0";
    std::string collate = "0";
    // The run's last line for a failed job, when it is not the job message.
    std::string cause;
};

// The audit line for this machine, with the times the filter wrote (checked for their form).
std::string expectedAuditLine(const AuditFields& fields, const std::string& written) {
    static const std::regex times(R"re( beginTime="(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")re"
                                  R"re( endTime="(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")re");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(written, match, times)) << written;
    const std::string begin = match.size() > 1 ? match[1].str() : "?";
    const std::string end = match.size() > 2 ? match[2].str() : "?";
    EXPECT_LE(begin, end);
    std::string ip;
    std::string mac;
    const std::string clientIp = getLocalAddress(ip, mac) == 0 && !ip.empty() ? ip : "unknown";
    return "ERROR: [monitor@48213 jobID=\"" + std::string(kJobId) + "\" jobName=\"" + fields.jobName +
           "\" deviceIp=\"" + fields.deviceIp + "\" deviceName=\"" + kQueue + "\" clientIp=\"" + clientIp +
           "\" clientName=\"" + localHostName() + "\" paperType=\"" + fields.paperType +
           "\" copies=\"1\" duplex=\"" + fields.duplex + "\" color=\"" + fields.color + "\" collate=\"" +
           fields.collate + "\" beginTime=\"" + begin + "\" endTime=\"" + end + "\" result=\"" +
           fields.result + "\" jobInfo=\"" + fields.jobInfo + "\"] ";
}

// The audit line, and for a failed or deferred job the line after it, the last of the run: the
// cause, written once (CUPS shows it as the queue's message).
void expectAuditLine(const CupsFilterHarness::Result& run, const AuditFields& fields) {
    const std::string line = run.lineStartingWith("ERROR: [monitor@");
    EXPECT_EQ(line, expectedAuditLine(fields, line));
    const std::vector<std::string> lines = run.errorLines();
    ASSERT_FALSE(lines.empty());
    if (fields.result != "Job failed, use error-policy" &&
        fields.result != "Job failed, retry this job later") {
        EXPECT_EQ(lines.back(), line);
        return;
    }
    const std::string cause = "ERROR: " + (fields.cause.empty() ? fields.jobInfo : fields.cause);
    EXPECT_EQ(lines.back(), cause);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cause), 1) << "the cause is not written once";
}

// The job id of the printer's last job, from its call log.
std::string lastJobId(const SimulatedPrinter& printer) {
    std::string id;
    for (const Json::Value& call : printer.calls()) {
        if (call.isMember("jobID")) {
            id = call["jobID"].asString();
        }
    }
    return id;
}

std::vector<std::string> cupsMessages(const CupsFilterHarness::Result& run, const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : run.errorLines()) {
        if (line.compare(0, start.size(), start) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

class QmvmonScenario : public ::testing::Test {
protected:
    TemporaryFolder work;
    std::string address = nextAddress();

    // Starts the printer on this test's address, or on the next ones while an address is taken by
    // something outside the test.
    std::unique_ptr<SimulatedPrinter> startPrinter(const std::vector<std::string>& options) {
        std::unique_ptr<SimulatedPrinter> printer;
        for (int attempt = 0; attempt < 5; ++attempt) {
            printer = std::make_unique<SimulatedPrinter>(QMVMON_PRINTER_SIM, address, options);
            if (printer->running()) {
                return printer;
            }
            address = nextAddress();
        }
        ADD_FAILURE() << printer->failure();
        return printer;
    }

    // The job as CUPS hands it to the queue's last filter; with a backend URI the test backend
    // relays standard output to the printer's raw port and its answers to the back channel.
    CupsFilterHarness::Job filterJob(const std::string& deviceUri, const std::string& input,
                                     const std::string& backendUri = "") {
        CupsFilterHarness::Job job;
        job.program = QMVMON_PROGRAM;
        job.arguments = {kQueue, kJobId, kUser, kTitle, "1", ""};
        job.environment = {{"DEVICE_URI", deviceUri},
                           {"PRINTER_MAKE_AND_MODEL", kDriver},
                           {"QMVMON_CONF", QMVMON_SOURCE_CONF},
                           {"LANG", "en_US.UTF-8"},
                           {"PATH", "/usr/bin:/bin"}};
        job.inputPath = work.write("job.prn", input);
        if (!backendUri.empty()) {
            job.backend = QMVMON_TEST_BACKEND;
            job.backendUri = backendUri;
        }
        return job;
    }

    // The job with what cupsd gives every filter besides: the cache folder (for the filter's
    // records of earlier runs) and the queue's name.
    CupsFilterHarness::Job cachedJob(const std::string& deviceUri, const std::string& input,
                                     const TemporaryFolder& cache) {
        CupsFilterHarness::Job job = filterJob(deviceUri, input, usbUri("mod=STANDARD"));
        job.environment["CUPS_CACHEDIR"] = cache.path();
        job.environment["PRINTER"] = kQueue;
        return job;
    }

    std::string networkUri() const { return "socket://" + address + ":9100"; }
    std::string usbUri(const std::string& query) const {
        return "qvusbtest://" + address + ":9100/?" + query;
    }
};

// The job ticket the printer stored: well-formed for xmllint, with the job's texts.
void expectTicket(const SimulatedPrinter& printer, const std::string& jobId, size_t jobSize,
                  const std::string& printServer, int port, const std::string& paperSize) {
    const std::string path = printer.filePath("job-" + jobId + ".xml");
    const std::string command = std::string(QMVMON_XMLLINT) + " --noout '" + path + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << printer.file("job-" + jobId + ".xml");
    pugi::xml_document ticket;
    ASSERT_TRUE(ticket.load_file(path.c_str()));
    const pugi::xml_node root = ticket.child("Attribute");
    EXPECT_STREQ(root.child_value("UserID"), kUser);
    EXPECT_STREQ(root.child_value("CJobID"), kJobId);
    EXPECT_STREQ(root.child_value("JPrinterName"), kQueue);
    EXPECT_STREQ(root.child_value("DriverName"), kDriver);
    EXPECT_STREQ(root.child_value("FileName"), kTitle);
    EXPECT_EQ(root.child_value("PrintServer"), printServer);
    EXPECT_EQ(root.child_value("PortName"), std::to_string(port));
    EXPECT_EQ(root.child_value("PaperSize"), paperSize);
    EXPECT_EQ(root.child_value("ProcessedFileSize"), std::to_string(jobSize));
}

// ---- Table of printer situations ----------------------------------------------------------------

enum class Path { Network, Usb };

struct Scenario {
    const char* name = "";
    Path path = Path::Network;
    std::vector<std::string> printerOptions; // printer-sim options
    std::string usbQuery;                    // the test backend's device ID profile (USB path)
    size_t jobSize = 0;
    int exitStatus = 0;
    Calls calls;
    // Whether the printer keeps the whole job as it was sent.
    bool storesJob = false;
    AuditFields audit;
    // CUPS messages (lines beginning "ERROR: " and one of these) expected in order.
    std::vector<std::string> cupsMessages;
    // Ticket: connection kind and port, empty for no ticket.
    std::string ticketServer;
    int ticketPort = 0;
    // The bytes read when the ticket was made, when not the whole job.
    size_t ticketBytes = 0;
    // The job went over TCP: the queue's backend gets nothing.
    bool nothingForTheBackend = false;
    // The state of the printer's job record when the printer granted a job (completed only when
    // the printer finished it).
    std::string jobState;
};

Scenario scenario(const char* name, Path path, std::vector<std::string> printerOptions, std::string usbQuery,
                  size_t jobSize, int exitStatus) {
    Scenario s;
    s.name = name;
    s.path = path;
    s.printerOptions = std::move(printerOptions);
    s.usbQuery = std::move(usbQuery);
    s.jobSize = jobSize;
    s.exitStatus = exitStatus;
    return s;
}

// A job over the TCP print channel whose finishJobData reply the printer's close of the channel
// loses, with a second fault when given; the calls that follow it are the case's own.
Scenario finishLostOnTheLink(const char* name, const char* secondFault, size_t jobSize) {
    std::vector<std::string> options = {"--server-version", "srv-1.0.0-1", "--fault",
                                        R"({"method":"finishJobData","action":"close"})"};
    if (secondFault != nullptr) {
        options.insert(options.end(), {"--fault", secondFault});
    }
    Scenario s = scenario(name, Path::Network, options, "", jobSize, 1);
    s.calls.control().setUp(9202, 9201).blocks(9201, jobSize).add("9201 PrintService.finishJobData");
    s.nothingForTheBackend = true;
    s.audit.result = "Job failed, use error-policy";
    s.cupsMessages = {"ERROR: 打印错误，通信异常，请检查打印机连接"};
    return s;
}

// A network printer of a new system that, despite the fault, is sent and completes the whole job.
Scenario printedInBand(const char* name, const char* fault, size_t jobSize) {
    Scenario s = scenario(name, Path::Network, {"--fault", fault}, "", jobSize, 0);
    s.calls.control().standardJob(9100, 9100, jobSize);
    s.storesJob = true;
    s.jobState = "completed";
    s.ticketServer = "网络打印";
    s.ticketPort = 9100;
    return s;
}

// A USB printer of the given device ID profile that is sent and completes the whole job.
Scenario printedOverUsb(const char* name, const char* usbQuery, size_t jobSize) {
    Scenario s = scenario(name, Path::Usb, {}, usbQuery, jobSize, 0);
    s.calls.standardJob(9100, 9100, jobSize);
    s.storesJob = true;
    s.audit.deviceIp = "USB";
    s.ticketServer = "USB打印";
    s.ticketPort = 9201;
    return s;
}

// A network printer of a new system that keeps blocks of a 1000000-byte job waiting (faults) and
// takes the whole job; calls: the print service's and device service's calls between the grant of
// the job and its end, without the port.
Scenario keptWaiting(const char* name, const std::vector<std::string>& faults,
                     const std::vector<std::string>& calls) {
    std::vector<std::string> options;
    for (const std::string& fault : faults) {
        options.push_back("--fault");
        options.push_back(fault);
    }
    Scenario s = scenario(name, Path::Network, options, "", 1000000, 0);
    s.calls.control().setUp(9100, 9100);
    for (const std::string& call : calls) {
        s.calls.add("9100 " +
                    std::string(call.rfind("getPrinterStatus", 0) == 0 ? "DeviceService." : "PrintService.") +
                    call);
    }
    s.calls.finish(9100, 9100);
    s.storesJob = true;
    // The state is shown once: it did not change while the printer kept the job waiting.
    s.cupsMessages = {"ERROR: 打印中，打印机纸盒缺纸(20002)，打印机卡纸(20006)"};
    s.ticketServer = "网络打印";
    s.ticketPort = 9100;
    return s;
}

std::vector<Scenario> scenarios() {
    const size_t job = 1000000; // two whole blocks and a part
    std::vector<Scenario> list;
    {
        Scenario s = scenario("CompatNetworkPrinterGetsTheJobByteForByte", Path::Network,
                              {"--mode", "COMPAT"}, "", job, 0);
        s.calls.compatControl().add("9100 raw.plainJob");
        s.storesJob = true;
        list.push_back(s);
    }
    {
        Scenario s = scenario("ForwardNetworkPrinterGetsTheJobByteForByte", Path::Network,
                              {"--mode", "FORWARD"}, "", job, 0);
        s.calls.compatControl().add("9100 raw.plainJob");
        s.storesJob = true;
        list.push_back(s);
    }
    {
        Scenario s = scenario("OldSystemGetsTwoTcpChannels", Path::Network,
                              {"--server-version", "srv-1.9.9-12"}, "", job, 0);
        s.calls.control().standardJob(9202, 9201, job);
        s.storesJob = true;
        s.nothingForTheBackend = true;
        s.ticketServer = "网络打印";
        s.ticketPort = 9201;
        list.push_back(s);
    }
    {
        // A numeric comparison: 10.0.0 is newer than 2.0.0.
        Scenario s = scenario("NewSystemGetsTheChannelsInBand", Path::Network,
                              {"--server-version", "srv-10.0.0-1"}, "", job, 0);
        s.calls.control().standardJob(9100, 9100, job);
        s.storesJob = true;
        s.ticketServer = "网络打印";
        s.ticketPort = 9100;
        list.push_back(s);
    }
    list.push_back(printedOverUsb("UsbPrinterGetsTheChannelsInBand", "mod=STANDARD", job));
    {
        Scenario s = scenario("UsbCompatPrinterGetsTheJobByteForByte", Path::Usb, {"--mode", "COMPAT"},
                              "mod=COMPAT", job, 0);
        s.calls.add("9100 raw.plainJob");
        s.storesJob = true;
        s.audit.deviceIp = "USB";
        list.push_back(s);
    }
    list.push_back(
        printedOverUsb("UsbPrinterOnlineAtTheSeventhQueryIsPrinted", "mod=STANDARD&offline=6", 5000));
    // Every side-channel answer comes after 1.5 s, past a request's 1 s: the filter asks again.
    list.push_back(
        printedOverUsb("UsbPrinterWhoseSideChannelAnswersLateIsPrinted", "mod=STANDARD&late=1500", 5000));
    {
        Scenario s = scenario("UsbPrinterWithAnUnknownStatusIsPrintedAnyway", Path::Usb, {"--mode", "COMPAT"},
                              "mod=COMPAT&psts=BUSY", 5000, 0);
        s.calls.add("9100 raw.plainJob");
        s.storesJob = true;
        s.audit.deviceIp = "USB";
        list.push_back(s);
    }
    {
        Scenario s = scenario("UsbPrinterOfflineSevenTimesIsRetriedLater", Path::Usb, {},
                              "mod=STANDARD&offline=7", 5000, 6);
        s.audit.deviceIp = "USB";
        s.audit.result = "Job failed, retry this job later";
        s.audit.jobInfo = "job failed, printer status offline, retry later.";
        list.push_back(s);
    }
    {
        Scenario s = scenario("OutOfServicePrinterIsAskedAgainWithItsAlertsShown", Path::Network,
                              {"--server-version", "srv-1.0.0-1", "--fault",
                               R"({"method":"requestPrint","action":"result","code":4,"times":2})"},
                              "", 5000, 0);
        s.calls.control()
            .add("9202 UserService.login=0")
            .add("9202 SecurityService.getSecuritySettings=0")
            .add("9201 PrintService.requestPrint=4")
            .add("9202 DeviceService.getPrinterStatus=0")
            .add("9201 PrintService.requestPrint=4")
            .add("9202 DeviceService.getPrinterStatus=0")
            .add("9201 PrintService.requestPrint=0")
            .blocks(9201, 5000)
            .finish(9202, 9201);
        s.storesJob = true;
        // The unchanged state once: CUPS keeps showing it, and error_log is not filled with it.
        s.cupsMessages = {"ERROR: 排队中，打印机忙，打印机纸盒缺纸(20002)，打印机卡纸(20006)"};
        s.ticketServer = "网络打印";
        s.ticketPort = 9201;
        list.push_back(s);
    }
    // Block 1 is refused twice: an empty block at index 1 is refused, the next one accepted, and
    // block 1 goes out again at index 2.
    list.push_back(
        keptWaiting("BusyPrinterIsKeptAliveWithEmptyBlocks",
                    {R"({"method":"submitJobData","action":"result","code":30002,"after":1,"times":2})"},
                    {"submitJobData[0,409600]=0", "submitJobData[1,409600]=30002", "getPrinterStatus=0",
                     "submitJobData[1,0]=30002", "getPrinterStatus=0", "submitJobData[1,0]=0",
                     "submitJobData[2,409600]=0", "submitJobData[3,180800]=0"}));
    // Blocks 1 and 3 each wait for one keep-alive.
    list.push_back(
        keptWaiting("PrinterBusyAtTwoBlocksShowsItsStateOnce",
                    {R"({"method":"submitJobData","action":"result","code":30002,"after":1})",
                     R"({"method":"submitJobData","action":"result","code":30002,"after":4})"},
                    {"submitJobData[0,409600]=0", "submitJobData[1,409600]=30002", "getPrinterStatus=0",
                     "submitJobData[1,0]=0", "submitJobData[2,409600]=0", "submitJobData[3,180800]=30002",
                     "getPrinterStatus=0", "submitJobData[3,0]=0", "submitJobData[4,180800]=0"}));
    {
        Scenario s =
            scenario("JobCancelledAtThePrinterIsDrainedWithoutAJobEnd", Path::Network,
                     {"--fault", R"({"method":"submitJobData","action":"result","code":30001,"after":2})"},
                     "", 5 * kBlock, 0);
        s.calls.control()
            .setUp(9100, 9100)
            .blocks(9100, 2 * kBlock)
            .add("9100 PrintService.submitJobData[2,409600]=30001");
        s.audit.jobInfo = "print server cancel, return code : 30001";
        s.cupsMessages = {"ERROR: 打印机端取消打印"};
        list.push_back(s);
    }
    {
        Scenario s = scenario(
            "RefusedBlockFailsTheJobButStillEndsIt", Path::Network,
            {"--fault", R"({"method":"submitJobData","action":"result","code":2,"after":1})"}, "", job, 1);
        s.calls.control()
            .setUp(9100, 9100)
            .blocks(9100, kBlock)
            .add("9100 PrintService.submitJobData[1,409600]=2")
            // The printer drops the part it holds before the ticket closes the job.
            .add("9100 PrintManagementService.cancelPrint(reason 0)=0")
            .finish(9100, 9100);
        s.jobState = "cancelled";
        s.audit.result = "Job failed, use error-policy";
        s.audit.jobInfo = "job failed, submitJobData failed, error code : 2";
        s.ticketServer = "网络打印";
        s.ticketPort = 9100;
        s.ticketBytes = 2 * kBlock;
        list.push_back(s);
    }
    {
        // A reply without the method's response is no grant of a job.
        Scenario s = scenario("ReplyWithoutItsResponseIsAFailure", Path::Network,
                              {"--fault", R"({"method":"requestPrint","action":"noField"})"}, "", 5000, 1);
        s.calls.control().setUp(9100, 9100);
        s.calls.list.back() = "9100 PrintService.requestPrint";
        s.audit.result = "Job failed, use error-policy";
        s.audit.jobInfo = "job failed, requestPrint failed, error code : -1";
        list.push_back(s);
    }
    {
        Scenario s = scenario("PrinterThatDropsTheConnectionEndsTheJobWithACommunicationError", Path::Network,
                              {"--server-version", "srv-1.0.0-1", "--fault",
                               R"({"method":"submitJobData","action":"close","after":1})"},
                              "", job, 1);
        s.calls.control()
            .setUp(9202, 9201)
            .blocks(9201, kBlock)
            .add("9201 PrintService.submitJobData")
            .add("9202 PrintManagementService.cancelPrint(reason 3)=0");
        s.jobState = "cancelled";
        s.audit.result = "Job failed, use error-policy";
        s.audit.jobInfo = "打印错误，通信异常，请检查打印机连接";
        // Once, as the run's last line.
        s.cupsMessages = {"ERROR: 打印错误，通信异常，请检查打印机连接"};
        list.push_back(s);
    }
    {
        Scenario s = scenario(
            "CommandChannelLoginRefusedEndsTheJob", Path::Network,
            {"--fault",
             R"({"service":"UserService","method":"login","action":"result","code":10004,"after":1})"},
            "", 5000, 1);
        s.calls.control().add("9100 UserService.login=10004");
        s.audit.result = "Job failed, use error-policy";
        s.audit.jobInfo = "job failed, login failed, error code : 10004";
        list.push_back(s);
    }
    // The job's end: once the printer took finishJobData the job is done, whatever follows; a job
    // it did not finish fails and is dropped there, so that cupsd's retry prints it once.
    {
        Scenario s = scenario("LostLogoutLeavesAFinishedJobDone", Path::Network,
                              {"--server-version", "srv-1.0.0-1", "--fault",
                               R"({"service":"UserService","method":"logout","action":"close"})"},
                              "", job, 0);
        s.calls.control().setUp(9202, 9201).blocks(9201, job).add("9201 PrintService.finishJobData=0");
        s.calls.add("9202 UserService.logout");
        s.storesJob = true;
        s.nothingForTheBackend = true;
        s.jobState = "completed";
        s.ticketServer = "网络打印";
        s.ticketPort = 9201;
        list.push_back(s);
    }
    // In-band the repeated reply, under the print key, comes before logout's under the other.
    list.push_back(printedInBand("RepeatedFinishReplyLeavesTheJobDone",
                                 R"({"method":"finishJobData","action":"twice"})", job));
    {
        // Two replies in one frame fail the call; the printer's job state, asked on its command port,
        // tells that it finished.
        Scenario s = scenario("PackedFinishReplyIsSettledByTheJobState", Path::Network,
                              {"--fault", R"({"method":"finishJobData","action":"packed"})"}, "", job, 0);
        s.calls.control()
            .setUp(9100, 9100)
            .blocks(9100, job)
            .add("9100 PrintService.finishJobData=0")
            .add("9202 PrintManagementService.getJobStatus=0")
            .add("9202 UserService.logout=0");
        s.storesJob = true;
        s.jobState = "completed";
        s.ticketServer = "网络打印";
        s.ticketPort = 9100;
        list.push_back(s);
    }
    {
        Scenario s =
            scenario("RefusedFinishFailsTheJobAndCancelsIt", Path::Network,
                     {"--fault", R"({"method":"finishJobData","action":"result","code":6})"}, "", job, 1);
        s.calls.control()
            .setUp(9100, 9100)
            .blocks(9100, job)
            .add("9100 PrintService.finishJobData=6")
            .add("9100 PrintManagementService.cancelPrint(reason 0)=0")
            .add("9100 UserService.logout=0");
        s.jobState = "cancelled";
        s.audit.result = "Job failed, use error-policy";
        s.audit.jobInfo = "job failed, finishJobData failed, error code : 6";
        list.push_back(s);
    }
    {
        Scenario s = scenario("FinishReplyWithoutItsResponseFailsTheJob", Path::Network,
                              {"--server-version", "srv-1.0.0-1", "--fault",
                               R"({"method":"finishJobData","action":"noField"})"},
                              "", job, 1);
        s.calls.control()
            .setUp(9202, 9201)
            .blocks(9201, job)
            .add("9201 PrintService.finishJobData")
            .add("9202 PrintManagementService.cancelPrint(reason 0)=0")
            .add("9202 UserService.logout=0");
        s.nothingForTheBackend = true;
        s.jobState = "cancelled";
        s.audit.result = "Job failed, use error-policy";
        s.audit.jobInfo = "job failed, finishJobData failed, error code : -1";
        list.push_back(s);
    }
    {
        // The print channel closed without the reply: the printer, asked on the command channel,
        // has not completed the job, which it then drops.
        Scenario s = finishLostOnTheLink("FinishLostOnTheLinkFailsAndCancelsTheJob", nullptr, job);
        s.calls.add("9202 PrintManagementService.getJobStatus=0")
            .add("9202 PrintManagementService.cancelPrint(reason 3)=0");
        s.jobState = "cancelled";
        s.audit.jobInfo = "打印错误，通信异常，请检查打印机连接";
        list.push_back(s);
    }
    // The reply lost, and the printer, asked then, does not say what became of the job: the job is
    // neither cancelled nor told as not printed, and a restart asks the printer again.
    const struct {
        const char* name;
        const char* fault;
        std::vector<std::string> calls;
    } unknownOutcomes[] = {
        // It no longer knows the job (restarted meanwhile): it may have printed it before.
        {"FinishLostAndTheJobNotKnownIsOfUnknownOutcome",
         R"({"method":"getJobStatus","action":"result","code":30001})",
         {"9202 PrintManagementService.getJobStatus=30001"}},
        // An error answer (a session it no longer knows, after a restart) says nothing of the job.
        {"FinishLostAndTheSessionNotKnownIsOfUnknownOutcome",
         R"({"method":"getJobStatus","action":"result","code":10007})",
         {"9202 PrintManagementService.getJobStatus=10007"}},
        // It holds the job unfinished and refuses to cancel it: it may still complete it.
        {"FinishLostAndTheCancelRefusedIsOfUnknownOutcome",
         R"({"method":"cancelPrint","action":"result","code":1})",
         {"9202 PrintManagementService.getJobStatus=0",
          "9202 PrintManagementService.cancelPrint(reason 3)=1"}},
    };
    for (const auto& unknown : unknownOutcomes) {
        Scenario s = finishLostOnTheLink(unknown.name, unknown.fault, job);
        for (const std::string& call : unknown.calls) {
            s.calls.add(call);
        }
        s.jobState = "printing";
        s.audit.jobInfo =
            "job failed, finishJobData not answered, the job's outcome at the printer is unknown";
        s.audit.cause = "打印错误，通信异常，请检查打印机连接";
        list.push_back(s);
    }
    // Bytes after a block's reply are dropped before the next call instead of read as its reply's
    // frame.
    list.push_back(printedInBand("StrayBytesAfterABlockReplyDoNotReachTheNextCall",
                                 R"({"method":"submitJobData","action":"stray"})", job));
    {
        // Nothing to print (the filter before this one failed): no job at the printer, and a
        // failed one in the audit.
        Scenario s = scenario("EmptyStandardJobFailsWithoutAJobAtThePrinter", Path::Network, {}, "", 0, 1);
        s.calls.control();
        s.nothingForTheBackend = true;
        s.audit.result = "Job failed, use error-policy";
        s.audit.jobInfo = "job failed, the job holds no data, nothing was printed";
        list.push_back(s);
    }
    return list;
}

class QmvmonScenarioTable : public QmvmonScenario, public ::testing::WithParamInterface<Scenario> {};

TEST_P(QmvmonScenarioTable, PrintsAsThePrinterAllows) {
    const Scenario& s = GetParam();
    std::vector<std::string> options = s.printerOptions;
    // The printer's current errors, shown while it keeps the job waiting.
    options.push_back("--scenario");
    options.push_back(work.write("printer.json", R"({"state":{"printerErrors":[2,32]}})"));
    const auto printer = startPrinter(options);

    const std::string input = jobBytes(s.jobSize);
    CupsFilterHarness::Job job = s.path == Path::Network
                                     ? filterJob(networkUri(), input, usbUri("mod=STANDARD"))
                                     : filterJob(usbUri(s.usbQuery), input, usbUri(s.usbQuery));
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors + "\n--- backend ---\n" + run.backendErrors);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, s.exitStatus);
    EXPECT_EQ(describeAll(printer->calls()), s.calls.list);

    if (s.nothingForTheBackend) {
        EXPECT_EQ(run.output.size(), 0u);
    }
    const std::string jobId = lastJobId(*printer);
    if (s.storesJob) {
        EXPECT_TRUE(printer->file("job-" + jobId + ".prn") == input)
            << "the printer did not store the job as sent";
    }
    if (!s.ticketServer.empty()) {
        expectTicket(*printer, jobId, s.ticketBytes != 0 ? s.ticketBytes : s.jobSize, s.ticketServer,
                     s.ticketPort, "A4");
    } else if (!jobId.empty()) {
        EXPECT_EQ(printer->file("job-" + jobId + ".xml"), "");
    }
    if (!s.jobState.empty()) {
        Json::Value record;
        std::istringstream text(printer->file("job-" + jobId + ".json"));
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &record, nullptr)) << text.str();
        EXPECT_EQ(record["state"].asString(), s.jobState);
    }
    std::vector<std::string> messages;
    for (const std::string& line : run.errorLines()) {
        for (const std::string& expected : s.cupsMessages) {
            if (line == expected) {
                messages.push_back(line);
                break;
            }
        }
    }
    EXPECT_EQ(messages, s.cupsMessages);
    AuditFields audit = s.audit;
    if (s.path == Path::Network) {
        audit.deviceIp = address;
    }
    expectAuditLine(run, audit);
}

INSTANTIATE_TEST_SUITE_P(Printers, QmvmonScenarioTable, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// ---- Runs that need more than the table ----------------------------------------------------------

TEST_F(QmvmonScenario, WrongArgumentCountPrintsTheUsageAndNothingElse) {
    for (size_t count : {4u, 7u}) {
        SCOPED_TRACE(count);
        CupsFilterHarness::Job job = filterJob(networkUri(), "data");
        job.arguments = {kQueue, "1", "u", "t", "1", "", "file.ps", "more"};
        job.arguments.resize(count + 1);
        const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.errors,
                  "qmvmon V1.1.0-1+0\nUsage: secure-queue job-id user title copies options [file]\n");
        EXPECT_EQ(run.output, "");
    }
}

// cupsd names the job's file when the filter is the queue's first, as for a job already in the
// queue's final format.
TEST_F(QmvmonScenario, JobNamedByTheFileArgumentIsPrintedFromThatFile) {
    const auto printer = startPrinter({"--server-version", "srv-1.0.0-1"});
    const std::string input = jobBytes(500000);
    CupsFilterHarness::Job job = filterJob(networkUri(), "not the job");
    job.arguments.push_back(work.write("named.prn", input));
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(describeAll(printer->calls()), Calls().control().standardJob(9202, 9201, input.size()).list);
    EXPECT_TRUE(printer->file("job-" + lastJobId(*printer) + ".prn") == input);

    job.arguments.back() = work.path() + "/missing.prn";
    const CupsFilterHarness::Result missing = CupsFilterHarness::run(job);
    EXPECT_EQ(missing.exitStatus, 1);
    AuditFields audit;
    audit.result = "Job failed, use error-policy";
    audit.jobInfo = "job failed, cannot open the job file: No such file or directory";
    expectAuditLine(missing, audit);
}

TEST_F(QmvmonScenario, SigtermWhileThePrinterIsBusyCancelsTheJobThere) {
    const auto printer = startPrinter(
        {"--fault", R"({"method":"submitJobData","action":"result","code":30002,"after":1,"times":-1})"});
    CupsFilterHarness::Job job = filterJob(networkUri(), jobBytes(1000000), usbUri("mod=STANDARD"));
    job.onErrorLine = [](const std::string& line, pid_t filter) {
        if (line.rfind("ERROR: 打印中", 0) == 0) {
            kill(filter, SIGTERM);
        }
    };
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);

    EXPECT_EQ(run.exitStatus, 5);
    std::vector<std::string> end;
    for (const std::string& call : describeAll(printer->calls())) {
        if (call.find("submitJobData") == std::string::npos &&
            call.find("getPrinterStatus") == std::string::npos) {
            end.push_back(call);
        }
    }
    const Calls expected = Calls()
                               .control()
                               .setUp(9100, 9100)
                               .add("9100 PrintManagementService.cancelPrint(reason 1)=0")
                               .finish(9100, 9100);
    EXPECT_EQ(end, expected.list);
    EXPECT_EQ(cupsMessages(run, "ERROR: 用户取消打印").size(), 1u);
    EXPECT_EQ(cupsMessages(run, "ERROR: 打印已取消").size(), 1u);
    EXPECT_EQ(run.lineStartingWith("ERROR: QMVMON job 42 end"),
              "ERROR: QMVMON job 42 end, Job failed, cancel job");
    AuditFields audit;
    audit.deviceIp = address;
    audit.result = "Job failed, cancel job";
    audit.jobInfo = "user cancel";
    expectAuditLine(run, audit);
}

// A printer busy for ten seconds is sent a few keep-alives and status questions a second, its
// unchanged state reaches cupsd's log once, and the job prints once it takes data again.
TEST_F(QmvmonScenario, PrinterBusyForSecondsIsAskedAFewTimesASecond) {
    constexpr int kBusySeconds = 10;
    const auto printer = startPrinter(
        {"--scenario", work.write("printer.json", R"({"state":{"printerErrors":[2,32]}})"), "--fault",
         R"({"method":"submitJobData","action":"result","code":30002,"after":1,"during":)" +
             std::to_string(kBusySeconds) + "}"});
    const std::string input = jobBytes(1000000);
    CupsFilterHarness::Job job = filterJob(networkUri(), input, usbUri("mod=STANDARD"));
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(printer->file("job-" + lastJobId(*printer) + ".prn") == input);
    size_t keepAlives = 0;
    size_t statusQuestions = 0;
    for (const Json::Value& call : printer->calls()) {
        keepAlives += call["method"].asString() == "submitJobData" && call["bytes"].asInt64() == 0 ? 1 : 0;
        statusQuestions += call["method"].asString() == "getPrinterStatus" ? 1 : 0;
    }
    // Without a pause a filter makes hundreds to thousands of each a second.
    EXPECT_GE(keepAlives, 3u);
    EXPECT_LE(keepAlives, 5u * kBusySeconds);
    EXPECT_LE(statusQuestions, keepAlives + 1);
    EXPECT_EQ(cupsMessages(run, "ERROR: 打印中"),
              std::vector<std::string>{"ERROR: 打印中，打印机纸盒缺纸(20002)，打印机卡纸(20006)"});
    AuditFields audit;
    audit.deviceIp = address;
    expectAuditLine(run, audit);
}

TEST_F(QmvmonScenario, SecondSigtermDoesNotTakeTheCancelBack) {
    const auto printer = startPrinter({"--mode", "COMPAT"});
    const std::string input = jobBytes(3 * kBlock);
    CupsFilterHarness::Job job = filterJob(networkUri(), input, usbUri("mod=COMPAT"));
    job.onErrorLine = [](const std::string& line, pid_t filter) {
        if (line == "ERROR: QMVMON getMode_Net compat mode") {
            kill(filter, SIGTERM);
            kill(filter, SIGTERM);
        }
    };
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);

    // The copy is not stopped; the job ends as cancelled.
    EXPECT_EQ(run.exitStatus, 5);
    EXPECT_TRUE(run.output == input);
    AuditFields audit;
    audit.deviceIp = address;
    audit.result = "Job failed, cancel job";
    expectAuditLine(run, audit);
}

TEST_F(QmvmonScenario, UnreachablePrinterFailsInTheControlPhase) {
    // No printer listens on this address.
    const CupsFilterHarness::Result run = CupsFilterHarness::run(filterJob(networkUri(), jobBytes(100)));
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exitStatus, 1);
    const std::string caught = run.lineStartingWith("ERROR: QMVMON init catch ");
    ASSERT_FALSE(caught.empty());
    AuditFields audit;
    audit.deviceIp = address;
    audit.result = "Job failed, use error-policy";
    audit.jobInfo = "job failed, " + caught.substr(std::string("ERROR: QMVMON init catch ").size());
    expectAuditLine(run, audit);
    EXPECT_EQ(run.output, "");
}

TEST_F(QmvmonScenario, MissingOrMalformedDeviceUriFailsWithItsReason) {
    struct Case {
        const char* uri; // null: unset
        const char* jobInfo;
    } cases[] = {
        {nullptr, "job failed, DEVICE_URI is not set"},
        {"", "job failed, DEVICE_URI is not set"},
        {"socket:printer", "job failed, DEVICE_URI has no scheme://host part"},
        {"socket://", "job failed, DEVICE_URI has no host"},
        {"socket://printer:99999", "job failed, DEVICE_URI has an invalid port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri != nullptr ? c.uri : "(unset)");
        CupsFilterHarness::Job job = filterJob("", jobBytes(100));
        if (c.uri == nullptr) {
            job.environment.erase("DEVICE_URI");
        } else {
            job.environment["DEVICE_URI"] = c.uri;
        }
        const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
        EXPECT_EQ(run.exitStatus, 1);
        AuditFields audit;
        audit.result = "Job failed, use error-policy";
        audit.jobInfo = c.jobInfo;
        expectAuditLine(run, audit);
    }
}

TEST_F(QmvmonScenario, ClientAddressWithoutAUsableInterfaceIsUnknown) {
    // A network namespace with only loopback: no interface gives an address. The job fails at once
    // (a device URI without a host), which writes the audit line all the same.
    const CupsFilterHarness::Job job = filterJob("socket://", jobBytes(100));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up >/dev/null 2>&1") != 0) {
            _exit(3);
        }
        const std::string errors = CupsFilterHarness::run(job).errors;
        (void)!write(out[1], errors.data(), errors.size());
        _exit(0);
    }
    close(out[1]);
    std::string errors;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        errors.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "no private network namespace here (needs root and iproute2)";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(errors, match, std::regex(R"re(ERROR: \[monitor@48213 .* clientIp="([^"]*)")re")))
        << errors;
    EXPECT_EQ(match[1].str(), "unknown");
    EXPECT_NE(errors.find("ERROR: QMVMON IP : \n"), std::string::npos) << errors;
}

// A restart of a job whose outcome at the printer was unknown asks the printer, in a login of its
// own, what became of that job there, and prints only when the printer did not complete it.
TEST_F(QmvmonScenario, RestartOfAJobOfUnknownOutcomeAsksThePrinterFirst) {
    using Outcome = CompletedJobs::Earlier::Outcome;
    const std::string notCompleted = "the printer did not complete the earlier run";
    struct Case {
        const char* what;
        // The printer's faults: the earlier run's and the restart's.
        std::vector<std::string> printerOptions;
        // An earlier run of the job at the printer (its job "1"), else the printer has none.
        bool earlierRun;
        std::string earlierJobId;
        // What the printer answers the restart's getJobStatus.
        std::string answer;
        bool prints;
        Outcome recordAfter;
        std::string jobInfo;
        std::string line;
    } cases[] = {
        {"completed there",
         {},
         true,
         "1",
         "0",
         false,
         Outcome::Completed,
         "restart of a job the printer had completed, not printed again",
         ""},
        {"cancelled by the printer",
         {"--fault", R"({"method":"submitJobData","action":"result","code":30001,"after":1})"},
         true,
         "1",
         "0",
         true,
         Outcome::None,
         "",
         notCompleted},
        // The printer had the earlier run's end, or may have had it, and no longer knows the job (it
        // was switched off and on): it may have printed it.
        {"unknown to the printer",
         {},
         false,
         "7",
         "30001",
         true,
         Outcome::None,
         "restart of a job whose outcome at the printer was unknown, printed again: the printer did not "
         "say what became of it (job not found, error code : 30001: the printer no longer knows the earlier "
         "run, which it may have printed; a second copy is possible)",
         "the printer did not say what became of the earlier run"},
        {"the question refused",
         {"--fault", R"({"method":"getJobStatus","action":"result","code":1})"},
         true,
         "1",
         "1",
         true,
         Outcome::None,
         "restart of a job whose outcome at the printer was unknown, printed again: the printer did not "
         "say what became of it (getJobStatus refused, error code : 1)",
         "the printer did not say what became of the earlier run"},
    };
    const std::vector<std::string> identity =
        CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", "");
    const std::string job = jobBytes(3 * kBlock / 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder cache;
        const auto printer = startPrinter(c.printerOptions);
        size_t earlierCalls = 0;
        if (c.earlierRun) {
            CupsFilterHarness::run(filterJob(networkUri(), job, usbUri("mod=STANDARD")));
            earlierCalls = printer->calls().size();
        }
        const CompletedJobs records(cache.path().c_str(), identity);
        ASSERT_EQ(records.recordUnknown(c.earlierJobId), "");

        CupsFilterHarness::Job restart = cachedJob(networkUri(), job, cache);
        const CupsFilterHarness::Result run = CupsFilterHarness::run(restart);
        SCOPED_TRACE(run.errors);
        EXPECT_EQ(run.exitStatus, 0);
        std::vector<std::string> calls = describeAll(printer->calls());
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(earlierCalls));
        Calls expected = Calls()
                             .control()
                             .add("9100 UserService.login=0")
                             .add("9100 PrintManagementService.getJobStatus=" + c.answer)
                             .add("9100 UserService.logout=0");
        if (c.prints) {
            expected.standardJob(9100, 9100, job.size());
        }
        EXPECT_EQ(calls, expected.list);
        EXPECT_EQ(records.earlier().outcome, c.recordAfter);
        if (!c.line.empty()) {
            EXPECT_NE(run.errors.find("QMVMON " + c.line), std::string::npos);
        }
        AuditFields audit;
        audit.deviceIp = address;
        audit.jobInfo = c.jobInfo;
        expectAuditLine(run, audit);
    }
}

// A restart asks only the printer its record names, known by its address and the identity it
// reports, read once a job; where the printer behind the queue is not known to be that one (another
// identity, or none could be read) it prints without asking and tells the doubt. Its audit line
// says what it did: "printed again" only where it printed.
TEST_F(QmvmonScenario, RestartAsksOnlyThePrinterThatHeldTheEarlierRun) {
    using Outcome = CompletedJobs::Earlier::Outcome;
    const std::string jobNotFound = "the printer did not say what became of it (job not found, error code : "
                                    "30001: the printer no longer knows the earlier run, which it may have "
                                    "printed; a second copy is possible)";
    const auto notAskedAt = [](const std::string& where, const std::string& recorded,
                               const std::string& read) {
        return "the printer that held it was not asked (it was held by the printer at " + where +
               " (serial number " + recorded + "), not known to be the one behind the queue now, at " +
               where + " (serial number " + read +
               "): that printer may have printed it; a second copy is possible there)";
    };
    // The printer's address is known only once it runs (startPrinter moves on from a taken one):
    // the table names it by a mark that each case's run puts the address in place of.
    const std::string printerAddress = "<printer address>";
    const auto notAsked = [&](const std::string& recorded, const std::string& read) {
        return notAskedAt(printerAddress, recorded, read);
    };
    const std::string head = "restart of a job whose outcome at the printer was unknown, ";
    const std::string login = "9100 UserService.login=0";
    const std::string question = "9100 PrintManagementService.getJobStatus=30001";
    const std::string logout = "9100 UserService.logout=0";
    struct Case {
        const char* what;
        bool usb;
        std::vector<std::string> printerOptions;
        // The serial number the record names.
        std::string recorded;
        Calls calls;
        int exitStatus;
        Outcome recordAfter;
        std::string jobInfo;
        // Short of the call deadline a stalled identity call took.
        int timeoutSeconds = 40;
    };
    const std::string job = jobBytes(kBlock / 2);
    Calls askedThenPrinted = Calls().control().add(login).add(question).add(logout);
    askedThenPrinted.standardJob(9100, 9100, job.size());
    Calls printedUnasked = Calls().control();
    printedUnasked.standardJob(9100, 9100, job.size());
    // The identity call refused or failed at the mode check: the job prints all the same. A stalled
    // one is not in printer-sim's log while it stalls.
    const auto unreadThenPrinted = [&](const std::string& identityCall) {
        Calls calls = Calls().compatControl();
        if (!identityCall.empty()) {
            calls.add(identityCall);
        }
        return calls.add(login)
            .add("9100 SecurityService.getSecuritySettings=0")
            .add("9100 PrintService.requestPrint=0")
            .blocks(9100, job.size())
            .finish(9100, 9100);
    };
    // The identity is read in the question's session, and not again for the job.
    Calls usbAsked = Calls().add(login).add("9100 DeviceService.getDeviceInfo=0").add(question).add(logout);
    usbAsked.standardJob(9100, 9100, job.size());
    const Case cases[] = {
        {"the same printer",
         false,
         {},
         "SIM0000001",
         askedThenPrinted,
         0,
         Outcome::None,
         head + "printed again: " + jobNotFound},
        {"another printer at the address",
         false,
         {},
         "SIM0000002",
         printedUnasked,
         0,
         Outcome::None,
         head + "printed again: " + notAsked("SIM0000002", "SIM0000001")},
        {"an identity that could not be read",
         false,
         {"--fault", R"({"method":"getDeviceInfo","action":"result","code":1})"},
         "SIM0000001",
         unreadThenPrinted("9202 DeviceService.getDeviceInfo=1"),
         0,
         Outcome::None,
         head + "printed again: " + notAsked("SIM0000001", "not read")},
        {"an identity call that failed",
         false,
         {"--fault", R"({"method":"getDeviceInfo","action":"exception"})"},
         "SIM0000001",
         unreadThenPrinted("9202 DeviceService.getDeviceInfo"),
         0,
         Outcome::None,
         head + "printed again: " + notAsked("SIM0000001", "not read")},
        {"an identity call that stalled",
         false,
         {"--fault", R"({"method":"getDeviceInfo","action":"stall","seconds":600})"},
         "SIM0000001",
         unreadThenPrinted(""),
         0,
         Outcome::None,
         head + "printed again: " + notAsked("SIM0000001", "not read")},
        {"a USB printer whose identity call failed",
         true,
         {"--fault", R"({"method":"getDeviceInfo","action":"exception"})"},
         "SIM0000001",
         [&] {
             Calls calls = Calls().add(login).add("9100 DeviceService.getDeviceInfo").add(logout).add(login);
             return calls.add("9100 SecurityService.getSecuritySettings=0")
                 .add("9100 PrintService.requestPrint=0")
                 .blocks(9100, job.size())
                 .finish(9100, 9100);
         }(),
         0,
         Outcome::None,
         head + "printed again: " + notAskedAt("USB", "SIM0000001", "not read")},
        {"the same printer, its restart refused",
         false,
         {"--fault", R"({"method":"requestPrint","action":"result","code":1})"},
         "SIM0000001",
         Calls()
             .control()
             .add(login)
             .add(question)
             .add(logout)
             .add(login)
             .add("9100 SecurityService.getSecuritySettings=0")
             .add("9100 PrintService.requestPrint=1"),
         1,
         Outcome::Unknown,
         head + "not printed: " + jobNotFound + "; job failed, requestPrint failed, error code : 1"},
        {"the same USB printer",
         true,
         {},
         "SIM0000001",
         usbAsked,
         0,
         Outcome::None,
         head + "printed again: " + jobNotFound},
    };
    const std::vector<std::string> identity =
        CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryFolder cache;
        const auto printer = startPrinter(c.printerOptions);
        const CompletedJobs records(cache.path().c_str(), identity);
        ASSERT_EQ(records.recordUnknown("7", "", {c.usb ? "USB" : address, c.recorded}), "");

        CupsFilterHarness::Job restart = cachedJob(c.usb ? usbUri("mod=STANDARD") : networkUri(), job, cache);
        restart.timeoutSeconds = c.timeoutSeconds;
        const CupsFilterHarness::Result run = CupsFilterHarness::run(restart);
        SCOPED_TRACE(run.errors);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(describeAll(printer->calls()), c.calls.list);
        EXPECT_EQ(records.earlier().outcome, c.recordAfter);
        AuditFields audit;
        audit.deviceIp = c.usb ? "USB" : address;
        audit.jobInfo = c.jobInfo;
        for (size_t at; (at = audit.jobInfo.find(printerAddress)) != std::string::npos;) {
            audit.jobInfo.replace(at, printerAddress.size(), address);
        }
        if (c.exitStatus != 0) {
            audit.result = "Job failed, use error-policy";
            audit.cause = "job failed, requestPrint failed, error code : 1";
        }
        expectAuditLine(run, audit);
    }
}

// The printer's identity serves only a later restart: a call for it that fails or stalls on a link
// of its own (the mode check's, on the network and for a TCP print channel) leaves it unread
// within a short bound, and the job prints. On a USB printer's one stream an error answer leaves it
// unread as well; a late answer there is waited for as any call's (cutting it would put the late
// answer before the job's next call).
TEST_F(QmvmonScenario, AnIdentityCallThatFailsOrStallsNeverHoldsTheJob) {
    const std::string job = jobBytes(kBlock / 2);
    // The job after the mode check, with the identity call in the job's session where it is asked
    // there (USB); printer-sim logs an unanswered call by its name only.
    const auto printed = [&](Calls calls, int commandPort, int printPort,
                             const std::string& identityCall = "") {
        const std::string command = std::to_string(commandPort) + " ";
        calls.add(command + "UserService.login=0");
        if (!identityCall.empty()) {
            calls.add(command + identityCall);
        }
        return calls.add(command + "SecurityService.getSecuritySettings=0")
            .add(std::to_string(printPort) + " PrintService.requestPrint=0")
            .blocks(printPort, job.size())
            .finish(commandPort, printPort);
    };
    const std::string stall = R"({"method":"getDeviceInfo","action":"stall","seconds":600})";
    const std::string exception = R"({"method":"getDeviceInfo","action":"exception"})";
    const struct {
        const char* what;
        bool usb;
        std::vector<std::string> printerOptions;
        Calls calls;
        // Whether the identity is left unread.
        bool unread;
    } cases[] = {
        // A stalled call is not in printer-sim's log until it ends.
        {"network, stalled", false, {"--fault", stall}, printed(Calls().compatControl(), 9100, 9100), true},
        {"TCP print channel, stalled",
         false,
         {"--server-version", "srv-1.9.9-12", "--fault", stall},
         printed(Calls().compatControl(), 9202, 9201),
         true},
        {"network, an exception",
         false,
         {"--fault", exception},
         printed(Calls().compatControl().add("9202 DeviceService.getDeviceInfo"), 9100, 9100),
         true},
        {"USB, an exception",
         true,
         {"--fault", exception},
         printed(Calls(), 9100, 9100, "DeviceService.getDeviceInfo"),
         true},
        {"USB, an error answer",
         true,
         {"--fault", R"({"method":"getDeviceInfo","action":"result","code":1})"},
         printed(Calls(), 9100, 9100, "DeviceService.getDeviceInfo=1"),
         true},
        // Past the identity's own bound, within the call deadline.
        {"USB, answered late",
         true,
         {"--fault", R"({"method":"getDeviceInfo","action":"stall","seconds":7})"},
         Calls().standardJob(9100, 9100, job.size()),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto printer = startPrinter(c.printerOptions);
        CupsFilterHarness::Job run = c.usb ? filterJob(usbUri("mod=STANDARD"), job, usbUri("mod=STANDARD"))
                                           : filterJob(networkUri(), job, usbUri("mod=STANDARD"));
        // Well past the identity's bound, well short of the call deadline a stalled identity took.
        run.timeoutSeconds = 40;
        const CupsFilterHarness::Result result = CupsFilterHarness::run(run);
        SCOPED_TRACE(result.errors);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(describeAll(printer->calls()), c.calls.list);
        EXPECT_TRUE(printer->file("job-" + lastJobId(*printer) + ".prn") == job)
            << "the printer did not store the job as sent";
        EXPECT_EQ(result.errors.find("ERROR: QMVMON printer identity not read") != std::string::npos,
                  c.unread);
        AuditFields audit;
        audit.deviceIp = c.usb ? "USB" : address;
        expectAuditLine(result, audit);
    }
}

// On a USB printer's one stream, an identity call that runs out is a run-out of the stream, as any
// call's: the job ends at that deadline and says why (its next call could only queue behind the
// late answer), whether the printer never answers or answers past the deadline. A restart whose
// question needs that identity fails the same way, printing nothing, and its record stays.
TEST_F(QmvmonScenario, AUsbIdentityCallThatRunsOutEndsTheJobAtItsDeadline) {
    constexpr int kDeadline = 6;
    // Room for the start, the side channel and the login on two loaded cores under sanitizers; a
    // second deadline does not fit.
    constexpr int kMarginSeconds = 4;
    const std::string ranOut = "printer identity not read: getDeviceInfo not answered within its deadline";
    const std::vector<std::string> identity =
        CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", "");
    const struct {
        const char* what;
        // How long the printer holds its answer.
        int stallSeconds;
        // A restart of a run of unknown outcome on this printer.
        bool restart;
        std::string jobInfo;
    } cases[] = {
        {"never answered", 600, false, "job failed, " + ranOut + ", nothing printed"},
        {"answered past the deadline", kDeadline + 3, false, "job failed, " + ranOut + ", nothing printed"},
        {"the restart's question", 600, true,
         "job failed, the question to the printer about the earlier run of the job (outcome unknown) failed, "
         "nothing printed: " +
             ranOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto printer =
            startPrinter({"--fault", R"({"method":"getDeviceInfo","action":"stall","seconds":)" +
                                         std::to_string(c.stallSeconds) + "}"});
        TemporaryFolder cache;
        const CompletedJobs records(cache.path().c_str(), identity);
        if (c.restart) {
            ASSERT_EQ(records.recordUnknown("7", "", {"USB", "SIM0000001"}), "");
        }
        CupsFilterHarness::Job job = cachedJob(usbUri("mod=STANDARD"), jobBytes(kBlock / 2), cache);
        job.environment["QMVMON_CALL_DEADLINE"] = std::to_string(kDeadline);
        const auto started = std::chrono::steady_clock::now();
        const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
        SCOPED_TRACE(run.errors);
        EXPECT_LT(run.filterEnded - started, std::chrono::seconds(kDeadline + kMarginSeconds));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.errors.find("ERROR: QMVMON " + ranOut + "\n"), std::string::npos);
        // Nothing after the identity call reached the printer.
        for (const std::string& call : describeAll(printer->calls())) {
            EXPECT_TRUE(call == "9100 UserService.login=0" || call.find("getDeviceInfo") != std::string::npos)
                << call;
        }
        EXPECT_EQ(records.earlier().outcome, c.restart ? CompletedJobs::Earlier::Outcome::Unknown
                                                       : CompletedJobs::Earlier::Outcome::None);
        AuditFields audit;
        audit.deviceIp = "USB";
        audit.result = "Job failed, use error-policy";
        audit.jobInfo = c.jobInfo;
        audit.cause = "打印错误，通信异常，请检查打印机连接";
        expectAuditLine(run, audit);
    }
}

// A record edited by hand is read as one written: an editor's final line end changes nothing, and
// a printer line without its serial line names a printer no restart takes for its own, so the
// restart prints telling the doubt.
TEST_F(QmvmonScenario, ARecordEditedByHandIsReadAsWritten) {
    const std::vector<std::string> identity =
        CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", "");
    const std::string head = "restart of a job whose outcome at the printer was unknown, printed again: ";
    const std::string job = jobBytes(kBlock / 2);
    const struct {
        const char* what;
        // The record's text, with <address> for the printer's.
        std::string text;
        bool asked;
        std::string jobInfo;
    } cases[] = {
        {"saved with a final line end", "outcome-unknown\n7\nprinter <address>\nserial SIM0000001\n", true,
         head +
             "the printer did not say what became of it (job not found, error code : 30001: the printer no "
             "longer knows the earlier run, which it may have printed; a second copy is possible)"},
        {"a printer line without its serial line", "outcome-unknown\n7\nprinter <address>\n", false,
         head + "the printer that held it was not asked (it was held by the printer at <address> (serial "
                "number not read), not known to be the one behind the queue now, at <address> (serial number "
                "SIM0000001): that printer may have printed it; a second copy is possible there)"},
    };
    const auto withAddress = [this](std::string text) {
        for (size_t at; (at = text.find("<address>")) != std::string::npos;) {
            text.replace(at, 9, address);
        }
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto printer = startPrinter({});
        TemporaryFolder cache;
        const std::string folder = cache.path() + "/" + CompletedJobs::kFolderName;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        std::ofstream(folder + "/" + CompletedJobs::recordName(identity)) << withAddress(c.text);
        const CupsFilterHarness::Result run = CupsFilterHarness::run(cachedJob(networkUri(), job, cache));
        SCOPED_TRACE(run.errors);
        EXPECT_EQ(run.exitStatus, 0);
        Calls expected = Calls().control();
        if (c.asked) {
            expected.add("9100 UserService.login=0")
                .add("9100 PrintManagementService.getJobStatus=30001")
                .add("9100 UserService.logout=0");
        }
        EXPECT_EQ(describeAll(printer->calls()), expected.standardJob(9100, 9100, job.size()).list);
        AuditFields audit;
        audit.deviceIp = address;
        audit.jobInfo = withAddress(c.jobInfo);
        expectAuditLine(run, audit);
    }
}

// A printer whose address the record cannot keep (here a host name of 310 bytes, a numeric address
// written long) still gets the record of a job of unknown outcome, naming no printer: the restart
// asks none, prints, and tells that a second copy is possible.
TEST_F(QmvmonScenario, AJobOfUnknownOutcomeIsRecordedWhateverThePrintersAddress) {
    const auto printer = startPrinter({"--server-version", "srv-1.0.0-1", "--fault",
                                       R"({"method":"finishJobData","action":"close"})", "--fault",
                                       R"({"method":"getJobStatus","action":"result","code":30001})"});
    // 127.a.b.c with its first number in octal behind 300 zeros: getaddrinfo reads it as the
    // printer's address, without a hosts file.
    ASSERT_EQ(address.compare(0, 4, "127."), 0);
    const std::string longAddress = std::string(300, '0') + "177" + address.substr(3);
    ASSERT_GT(longAddress.size(), CompletedJobs::kMaxPrinterName);
    TemporaryFolder cache;
    const CompletedJobs records(cache.path().c_str(),
                                CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", ""));
    const std::string job = jobBytes(kBlock / 2);
    const std::string uri = "socket://" + longAddress + ":9100";

    const CupsFilterHarness::Result first = CupsFilterHarness::run(cachedJob(uri, job, cache));
    {
        SCOPED_TRACE(first.errors);
        EXPECT_EQ(first.exitStatus, 1);
        EXPECT_NE(first.errors.find("the job's outcome at the printer is unknown"), std::string::npos);
        EXPECT_NE(first.errors.find("ERROR: QMVMON the printer's address is left out of the job's record"),
                  std::string::npos);
        const CompletedJobs::Earlier earlier = records.earlier();
        EXPECT_EQ(earlier.outcome, CompletedJobs::Earlier::Outcome::Unknown);
        EXPECT_EQ(earlier.printerJobId, lastJobId(*printer));
        EXPECT_TRUE(earlier.printerNamed);
        EXPECT_EQ(earlier.printer.address, "");
        EXPECT_EQ(earlier.printer.serial, "SIM0000001");
    }

    const CupsFilterHarness::Result restart = CupsFilterHarness::run(cachedJob(uri, job, cache));
    SCOPED_TRACE(restart.errors);
    EXPECT_EQ(restart.exitStatus, 0);
    size_t requests = 0;
    for (const std::string& call : describeAll(printer->calls())) {
        requests += call.find("requestPrint") != std::string::npos ? 1 : 0;
        EXPECT_EQ(call.find("getJobStatus=0"), std::string::npos) << "the restart asked a printer: " << call;
    }
    EXPECT_EQ(requests, 2u);
    const std::string told = "restart of a job whose outcome at the printer was unknown, printed again: the "
                             "printer that held it was not asked (it was held by the printer at an address "
                             "the record could not keep (serial number SIM0000001), not known to be the one "
                             "behind the queue now";
    EXPECT_NE(restart.errors.find(told), std::string::npos);
    // The audit line shares its length among its longest values (the address and jobInfo).
    EXPECT_NE(restart.lineStartingWith("ERROR: [monitor@").find("jobInfo=\"" + told.substr(0, 150)),
              std::string::npos);
    EXPECT_EQ(records.earlier().outcome, CompletedJobs::Earlier::Outcome::None);
}

// A cancel while the restart asks about the earlier run ends it at once; the record stays for the
// next restart.
TEST_F(QmvmonScenario, CancelWhileARestartAsksAboutTheEarlierRunEndsItAtOnce) {
    const auto printer =
        startPrinter({"--fault", R"({"method":"getJobStatus","action":"stall","seconds":20})"});
    TemporaryFolder cache;
    const CompletedJobs records(cache.path().c_str(),
                                CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", ""));
    ASSERT_EQ(records.recordUnknown("7"), "");
    CupsFilterHarness::Job restart = cachedJob(networkUri(), jobBytes(1000), cache);
    restart.onErrorLine = [](const std::string& line, pid_t filter) {
        if (line.find("asking the printer about its job 7") != std::string::npos) {
            kill(filter, SIGTERM);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    const CupsFilterHarness::Result run = CupsFilterHarness::run(restart);
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exitStatus, 5);
    // Far from the stalled question's 20 s, whatever the load.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
    EXPECT_EQ(records.earlier().outcome, CompletedJobs::Earlier::Outcome::Unknown);
    EXPECT_EQ(records.earlier().printerJobId, "7");
    for (const std::string& call : describeAll(printer->calls())) {
        EXPECT_EQ(call.find("requestPrint"), std::string::npos) << call;
    }
}

// The printer's paths for a job: in-band over the network and over USB, and the TCP print channel.
struct JobPath {
    const char* name;
    bool usb;
    std::vector<std::string> printerOptions;
};
const JobPath kJobPaths[] = {
    {"network in-band", false, {}},
    {"USB", true, {}},
    {"TCP print channel", false, {"--server-version", "srv-1.9.9-12"}},
};

// Waits (on the harness's thread) until the printer holds the job's end back, so that a signal
// sent then comes after the printer took it.
void awaitHeldEnd(const SimulatedPrinter& printer) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (printer.standardError().find("finishJobData for") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// qmvmon killed at once (cupsd's kill, a power cut) after the printer took the job's end, but
// before it answered: the record of the job's end is on disk already, with the printer's job id,
// and the restart asks the printer, which completed the job, so nothing is printed again.
TEST_F(QmvmonScenario, KillAfterThePrinterTookTheJobsEndNeverPrintsItTwice) {
    const std::string job = jobBytes(3 * kBlock / 2);
    const CompletedJobs::Earlier::Outcome unknown = CompletedJobs::Earlier::Outcome::Unknown;
    for (const JobPath& path : kJobPaths) {
        SCOPED_TRACE(path.name);
        std::vector<std::string> options = path.printerOptions;
        options.insert(options.end(),
                       {"--fault", R"({"method":"finishJobData","action":"stall","seconds":2,"times":1})"});
        const auto printer = startPrinter(options);
        TemporaryFolder cache;
        const CompletedJobs records(cache.path().c_str(),
                                    CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", ""));
        const auto runJob = [&](bool kill) {
            CupsFilterHarness::Job run =
                cachedJob(path.usb ? usbUri("mod=STANDARD") : networkUri(), job, cache);
            if (kill) {
                run.onErrorLine = [&printer](const std::string& line, pid_t filter) {
                    if (line == "DEBUG: QMVMON submitJobData success block 1") {
                        awaitHeldEnd(*printer);
                        ::kill(filter, SIGKILL);
                    }
                };
            }
            return CupsFilterHarness::run(run);
        };
        const CupsFilterHarness::Result killed = runJob(true);
        ASSERT_EQ(killed.exitStatus, 128 + SIGKILL) << killed.errors;
        EXPECT_EQ(records.earlier().outcome, unknown);
        EXPECT_EQ(records.earlier().printerJobId, lastJobId(*printer));

        const CupsFilterHarness::Result restart = runJob(false);
        SCOPED_TRACE(restart.errors);
        EXPECT_EQ(restart.exitStatus, 0);
        size_t requests = 0;
        for (const std::string& call : describeAll(printer->calls())) {
            requests += call.find("requestPrint") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(requests, 1u);
        EXPECT_EQ(records.earlier().outcome, CompletedJobs::Earlier::Outcome::Completed);
        AuditFields audit;
        audit.deviceIp = path.usb ? "USB" : address;
        audit.jobInfo = "restart of a job the printer had completed, not printed again";
        expectAuditLine(restart, audit);
    }
}

// A restart prints a job whose earlier run the printer no longer knows (a second copy is possible),
// and is killed while the printer holds its own end, which the printer then completes. The next
// restart finds this run completed and prints nothing, and its audit line still tells of the
// doubt, which no audit line told before. So does any later one.
TEST_F(QmvmonScenario, ADoubtAboutAnEarlierRunIsToldByALaterRestart) {
    const auto printer =
        startPrinter({"--fault", R"({"method":"finishJobData","action":"stall","seconds":2,"times":1})"});
    TemporaryFolder cache;
    const CompletedJobs records(cache.path().c_str(),
                                CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", ""));
    // The first run's job, which the printer no longer knows.
    ASSERT_EQ(records.recordUnknown("7"), "");
    const std::string job = jobBytes(3 * kBlock / 2);
    CupsFilterHarness::Job killedRun = cachedJob(networkUri(), job, cache);
    killedRun.onErrorLine = [&printer](const std::string& line, pid_t filter) {
        if (line == "DEBUG: QMVMON submitJobData success block 1") {
            awaitHeldEnd(*printer);
            ::kill(filter, SIGKILL);
        }
    };
    const CupsFilterHarness::Result killed = CupsFilterHarness::run(killedRun);
    ASSERT_EQ(killed.exitStatus, 128 + SIGKILL) << killed.errors;
    ASSERT_EQ(records.earlier().outcome, CompletedJobs::Earlier::Outcome::Unknown);

    const std::string told = "an earlier run left a doubt: a second copy is possible: a run of the job was "
                             "printed again while the printer did not say what became of the run before it "
                             "(job not found, error code : 30001: the printer no longer knows the earlier "
                             "run, which it may have printed; a second copy is possible)";
    for (const char* restart : {"the restart after the kill", "a later restart"}) {
        SCOPED_TRACE(restart);
        const CupsFilterHarness::Result run = CupsFilterHarness::run(cachedJob(networkUri(), job, cache));
        SCOPED_TRACE(run.errors);
        EXPECT_EQ(run.exitStatus, 0);
        AuditFields audit;
        audit.deviceIp = address;
        audit.jobInfo = "restart of a job the printer had completed, not printed again; " + told;
        expectAuditLine(run, audit);
        EXPECT_EQ(records.earlier().outcome, CompletedJobs::Earlier::Outcome::Completed);
    }
    size_t requests = 0;
    for (const std::string& call : describeAll(printer->calls())) {
        requests += call.find("requestPrint") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(requests, 1u);
}

// A cancel while a USB printer holds the job's end back: the answer to cancelPrint queues behind
// it on the one stream, so the cancel gets no answer in its time, and no pause or end of the run
// takes qmvmon past 4.0 s after the signal (cupsd's kill at JobKillDelay 5 may come then). qmvmon
// exits within 3.5 s: cupsd, busy with other jobs, must still reap it before its own clock says
// kill. The record written before the job's end lets the restart ask the printer; it is on disk
// when the audit line comes, so that a kill right after that line leaves it.
TEST_F(QmvmonScenario, CancelWhileAUsbPrinterHoldsTheJobsEndEndsWithinTheCancelTime) {
    const auto printer =
        startPrinter({"--fault", R"({"method":"finishJobData","action":"stall","seconds":8})"});
    TemporaryFolder cache;
    const CompletedJobs records(cache.path().c_str(),
                                CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", ""));
    CupsFilterHarness::Job job = cachedJob(usbUri("mod=STANDARD"), jobBytes(3 * kBlock / 2), cache);
    using Clock = std::chrono::steady_clock;
    Clock::time_point signalled{};
    bool audited = false;
    CompletedJobs::Earlier::Outcome recordAtAudit = CompletedJobs::Earlier::Outcome::None;
    job.onErrorLine = [&](const std::string& line, pid_t filter) {
        if (line == "DEBUG: QMVMON submitJobData success block 1") {
            awaitHeldEnd(*printer);
            signalled = Clock::now();
            kill(filter, SIGTERM);
        } else if (line.rfind("ERROR: [monitor@", 0) == 0) {
            audited = true;
            recordAtAudit = records.earlier().outcome;
        }
    };
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exitStatus, 5);
    ASSERT_NE(signalled, Clock::time_point{});
    ASSERT_TRUE(audited);
    EXPECT_EQ(recordAtAudit, CompletedJobs::Earlier::Outcome::Unknown);
    // A sanitizer's qmvmon ends slower (its leak check at the exit): 3.7 s seen on a busy machine.
    // The bound there is cupsd's kill.
#ifdef QV_SANITIZED
    constexpr int kEndedWithinMs = 4500;
#else
    constexpr int kEndedWithinMs = 3500;
#endif
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(run.filterEnded - signalled).count(),
              kEndedWithinMs);
    AuditFields audit;
    audit.deviceIp = "USB";
    audit.result = "Job failed, cancel job";
    audit.jobInfo = "user cancel, the job's outcome at the printer is unknown";
    expectAuditLine(run, audit);
    const CompletedJobs::Earlier earlier = records.earlier();
    EXPECT_EQ(earlier.outcome, CompletedJobs::Earlier::Outcome::Unknown);
    EXPECT_EQ(earlier.printerJobId, lastJobId(*printer));
}

// A restart whose question about the earlier run fails on a broken link prints nothing, says in
// its audit line that it was that question, and keeps the record for the next try; a record that
// cannot be used is named in one line and the job prints as any other.
TEST_F(QmvmonScenario, RestartWhoseRecordOrQuestionFailsSaysSo) {
    const std::vector<std::string> identity =
        CompletedJobs::jobIdentity(kQueue, kJobId, kUser, kTitle, "1", "");
    {
        SCOPED_TRACE("the question's link broke");
        const auto printer = startPrinter({"--fault", R"({"method":"getJobStatus","action":"close"})"});
        TemporaryFolder cache;
        const CompletedJobs records(cache.path().c_str(), identity);
        ASSERT_EQ(records.recordUnknown("7"), "");
        CupsFilterHarness::Job restart = cachedJob(networkUri(), jobBytes(1000), cache);
        // In-band, the closed stream shows only as the call's deadline.
        restart.environment["QMVMON_CALL_DEADLINE"] = "3";
        const CupsFilterHarness::Result run = CupsFilterHarness::run(restart);
        SCOPED_TRACE(run.errors);
        EXPECT_EQ(run.exitStatus, 1);
        const std::string audit = run.lineStartingWith("ERROR: [monitor@");
        EXPECT_NE(
            audit.find("jobInfo=\"job failed, the question to the printer about the earlier run of the job "
                       "(outcome unknown) failed, nothing printed: "),
            std::string::npos)
            << audit;
        EXPECT_EQ(records.earlier().outcome, CompletedJobs::Earlier::Outcome::Unknown);
        EXPECT_EQ(records.earlier().printerJobId, "7");
        for (const std::string& call : describeAll(printer->calls())) {
            EXPECT_EQ(call.find("requestPrint"), std::string::npos) << call;
        }
    }
    {
        SCOPED_TRACE("a record that cannot be used");
        const auto printer = startPrinter({});
        TemporaryFolder cache;
        const std::string folder = cache.path() + "/" + CompletedJobs::kFolderName;
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        std::ofstream(folder + "/" + CompletedJobs::recordName(identity)) << "outcome-unknown\n7\n\n";
        const std::string job = jobBytes(1000);
        CupsFilterHarness::Job restart = cachedJob(networkUri(), job, cache);
        const CupsFilterHarness::Result run = CupsFilterHarness::run(restart);
        SCOPED_TRACE(run.errors);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_NE(
            run.lineStartingWith("ERROR: QMVMON record of an earlier run of the job not usable, counted as "
                                 "none: " +
                                 folder + "/" + CompletedJobs::recordName(identity)),
            "");
        EXPECT_EQ(describeAll(printer->calls()), Calls().control().standardJob(9100, 9100, job.size()).list);
    }
}

TEST_F(QmvmonScenario, UsbQueueWithoutASideChannelFails) {
    // No backend answers the side channel.
    const CupsFilterHarness::Result run =
        CupsFilterHarness::run(filterJob(usbUri("mod=STANDARD"), jobBytes(100)));
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.lineStartingWith("ERROR: QMVMON getPrinterStatus failed: "), "");
    EXPECT_EQ(run.output, "");
    AuditFields audit;
    audit.deviceIp = "USB";
    audit.result = "Job failed, use error-policy";
    audit.cause = "job failed, printer status not readable from the printer";
    expectAuditLine(run, audit);
}

TEST_F(QmvmonScenario, NetworkPrinterNamedLikeUsbIsNotSentDownTheUsbPath) {
    // A name that never resolves: only the path taken matters here.
    const CupsFilterHarness::Result run =
        CupsFilterHarness::run(filterJob("socket://admin:secret@usb-printer.invalid:9101", jobBytes(100)));
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.lineStartingWith("ERROR: device ip: "),
              "ERROR: device ip: usb-printer.invalid, port: 9101");
    EXPECT_EQ(run.errors.find("getPrinterStatus"), std::string::npos);
    EXPECT_EQ(run.exitStatus, 1);
    // The password of the URI stays out of the log.
    EXPECT_EQ(run.lineStartingWith("DEBUG: QMVMON device uri: "),
              "DEBUG: QMVMON device uri: socket://admin:****@usb-printer.invalid:9101");
    EXPECT_EQ(run.errors.find("secret"), std::string::npos);
}

TEST_F(QmvmonScenario, ReadErrorOnTheJobIsAFailureNotItsEnd) {
    const auto printer = startPrinter({"--mode", "COMPAT"});
    CupsFilterHarness::Job job = filterJob(networkUri(), "");
    job.inputPath = work.path(); // reading a folder fails
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.lineStartingWith("ERROR: QMVMON read data error: "),
              "ERROR: QMVMON read data error: Is a directory");
    AuditFields audit;
    audit.deviceIp = address;
    audit.result = "Job failed, use error-policy";
    audit.jobInfo = "job failed, read data error";
    expectAuditLine(run, audit);
}

// A job that breaks off after its first block: the printer must not print the part it has.
TEST_F(QmvmonScenario, ReadErrorInTheMiddleOfAJobCancelsItAtThePrinter) {
    const auto printer = startPrinter({});
    // The job comes through a TCP connection that the sender resets after one block.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const int sender = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(sender, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    const int receiver = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    const std::string first = jobBytes(kBlock);
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < first.size()) {
            const ssize_t n = send(sender, first.data() + sent, first.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    });

    CupsFilterHarness::Job job = filterJob(networkUri(), "", usbUri("mod=STANDARD"));
    job.inputFd = receiver;
    bool reset = false;
    job.onErrorLine = [&](const std::string& line, pid_t) {
        if (line == "DEBUG: QMVMON submitJobData success block 0" && !reset) {
            // The whole block was read, so the writer is done: closing with no linger resets.
            writer.join();
            const linger abort{1, 0};
            setsockopt(sender, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            close(sender);
            reset = true;
        }
    };
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    if (!reset) {
        writer.join();
        close(sender);
    }
    close(receiver);
    SCOPED_TRACE(run.errors);

    EXPECT_EQ(run.exitStatus, 1);
    const Calls expected = Calls()
                               .control()
                               .setUp(9100, 9100)
                               .blocks(9100, kBlock)
                               .add("9100 PrintManagementService.cancelPrint(reason 3)=0")
                               .finish(9100, 9100);
    EXPECT_EQ(describeAll(printer->calls()), expected.list);
    EXPECT_EQ(run.lineStartingWith("ERROR: QMVMON read data error: "),
              "ERROR: QMVMON read data error: Connection reset by peer");
    AuditFields audit;
    audit.deviceIp = address;
    audit.result = "Job failed, use error-policy";
    audit.jobInfo = "job failed, read data error";
    expectAuditLine(run, audit);
}

TEST_F(QmvmonScenario, UserTextsCannotForgeLinesForCups) {
    const auto printer = startPrinter({});
    CupsFilterHarness::Job job = filterJob(networkUri(), jobBytes(5000), usbUri("mod=STANDARD"));
    const std::string title = "a\nSTATE: +media-empty-error\r\nERROR: [monitor@48213 jobID=\"forged\"] ";
    job.arguments[3] = title;
    job.arguments[2] = "bob\nATTR: marker-levels=0";
    job.arguments[5] = "PageSize=A5 ColorModel=Gray Duplex=None Collate=false";
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);

    EXPECT_EQ(run.exitStatus, 0);
    for (const std::string& line : run.errorLines()) {
        EXPECT_TRUE(line.rfind("ERROR: ", 0) == 0 || line.rfind("DEBUG: ", 0) == 0) << line;
    }
    AuditFields audit;
    audit.deviceIp = address;
    // Blanked controls, and the quotes and bracket escaped: the title stays inside its value.
    audit.jobName = R"(a STATE: +media-empty-error  ERROR: [monitor@48213 jobID=\"forged\"\] )";
    audit.paperType = "A5";
    audit.collate = "1";
    expectAuditLine(run, audit);
    EXPECT_EQ(run.lineStartingWith("ERROR: PageSize: "), "ERROR: PageSize: A5");
    EXPECT_EQ(run.lineStartingWith("ERROR: ColorModel: "), "ERROR: ColorModel: Gray");
    EXPECT_EQ(run.lineStartingWith("ERROR: Duplex: "), "ERROR: Duplex: None");

    pugi::xml_document ticket;
    ASSERT_TRUE(ticket.load_file(printer->filePath("job-" + lastJobId(*printer) + ".xml").c_str()));
    EXPECT_EQ(ticket.child("Attribute").child_value("PaperSize"), std::string("A5"));
    EXPECT_EQ(ticket.child("Attribute").child_value("Collate"), std::string("1"));
}

// Texts of about 3000 bytes from the user and the printer, a word cupsd obeys placed around the byte
// where cupsd would cut the line that carries the text: every line of the run stays within cupsd's
// limit, so none begins with the word, and the job runs as it would with a short text.
TEST_F(QmvmonScenario, LongTextsReachCupsInLinesItReadsWhole) {
    struct Kind {
        const char* name;
        // Puts text into the job or the printer's options.
        std::function<void(CupsFilterHarness::Job&, std::vector<std::string>&, const std::string&)> place;
        bool standard; // the text is only written on a STANDARD job
    } kinds[] = {
        {"options",
         [](auto& job, auto&, const std::string& t) { job.arguments[5] = "PageSize=A5 zopt=" + t; }, false},
        {"title", [](auto& job, auto&, const std::string& t) { job.arguments[3] = t; }, false},
        {"user", [](auto& job, auto&, const std::string& t) { job.arguments[2] = t; }, false},
        {"version text",
         [](auto&, auto& options, const std::string& t) {
             options = {"--server-version", "srv-2.1.0-3 " + t};
         },
         true},
    };
    // The printer is started again only when its options change.
    std::unique_ptr<SimulatedPrinter> printer;
    std::vector<std::string> printerOptions;
    const auto runWith = [&](const Kind& kind, const std::string& text) {
        std::vector<std::string> options = {"--mode", kind.standard ? "STANDARD" : "FORWARD"};
        CupsFilterHarness::Job job = filterJob(networkUri(), jobBytes(1000), usbUri("mod=STANDARD"));
        kind.place(job, options, text);
        if (!printer || options != printerOptions) {
            printer.reset();
            printer = startPrinter(options);
            printerOptions = options;
            job = filterJob(networkUri(), jobBytes(1000), usbUri("mod=STANDARD"));
            kind.place(job, options, text);
        }
        return CupsFilterHarness::run(job);
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Where the text begins in the first line that carries it.
        const CupsFilterHarness::Result probe = runWith(kind, "@@mark@@");
        size_t head = std::string::npos;
        for (const std::string& line : probe.errorLines()) {
            if ((head = line.find("@@mark@@")) != std::string::npos) {
                break;
            }
        }
        ASSERT_NE(head, std::string::npos) << probe.errors;
        ASSERT_LT(head, kMaxCupsLineLength - 16);

        std::vector<std::pair<std::string, size_t>> pieces;
        for (const char* word :
             {"STATE: +media-empty-error", "PPD:DefaultJCLPaper=Legal", "PAGE:7 1", "ATTR: x=1"}) {
            // The first byte cupsd would read as a line of its own (every offset around it: CupsLineTest).
            pieces.emplace_back(word, kMaxCupsLineLength);
        }
        // A character across the cut.
        pieces.emplace_back("报PPD:DefaultJCLPaper=Legal", kMaxCupsLineLength - 2);
        for (const auto& [piece, at] : pieces) {
            SCOPED_TRACE(piece + " at " + std::to_string(at));
            std::string text(at - head, 'x');
            text += piece;
            text.append(3000 - text.size(), 'z');
            const CupsFilterHarness::Result run = runWith(kind, text);
            SCOPED_TRACE(run.errors.substr(0, 300));
            EXPECT_EQ(run.exitStatus, 0);
            size_t records = 0;
            for (const std::string& line : run.errorLines()) {
                EXPECT_LE(line.size() + 1, kMaxCupsLineLength) << line.substr(0, 80);
                for (const char* word : {"STATE:", "PPD:", "PAGE:", "ATTR:"}) {
                    EXPECT_NE(line.rfind(word, 0), 0U) << line.substr(0, 80);
                }
                records += line.rfind("ERROR: [monitor@48213 ", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(records, 1u);
        }
    }
}

TEST_F(QmvmonScenario, KeyAndAccountComeFromTheSettingsFile) {
    const std::string key = "00112233445566778899aabbccddeeff";
    const std::string accounts =
        work.write("printer-settings.json", R"({"accounts":[{"name":"printer-7","passwords":["s3cret"]}]})");
    const auto printer = startPrinter({"--builtin-key", key, "--settings", accounts});
    CupsFilterHarness::Job job = filterJob(networkUri(), jobBytes(5000), usbUri("mod=STANDARD"));
    job.environment["QMVMON_CONF"] =
        work.write("qmvmon.conf", "builtin_key = " + key + "\naccount = printer-7\npassword = s3cret\n");
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);

    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(describeAll(printer->calls()), Calls().control().standardJob(9100, 9100, 5000).list);
    for (const Json::Value& call : printer->calls()) {
        if (call["method"] == "login") {
            EXPECT_EQ(call["account"].asString(), "printer-7");
        }
    }
    EXPECT_EQ(run.errors.find("s3cret"), std::string::npos);
}

// The system's key on both sides without any settings: the frames qmvmon writes are what openssl
// makes of SM4-ECB under the key every printer holds, and the printer takes them.
TEST_F(QmvmonScenario, WithoutSettingsFilesBothSidesSpeakTheSystemsKey) {
    const auto printer = startPrinter({});
    CupsFilterHarness::Job job = filterJob(networkUri(), jobBytes(5000), usbUri("mod=STANDARD"));
    // A missing file, so that no settings of this machine take part either.
    job.environment["QMVMON_CONF"] = work.path() + "/no-such-qmvmon.conf";
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(describeAll(printer->calls()), Calls().control().standardJob(9100, 9100, 5000).list);

    // The first frame in band is the command channel's login: a 4-byte big-endian length, then the body.
    ASSERT_GE(run.output.size(), 4u);
    const auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(run.output[i]));
    };
    const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    ASSERT_GT(length, 0u);
    ASSERT_LE(4u + length, run.output.size());
    const std::string body = work.write("frame.bin", run.output.substr(4, length));
    const std::string plain = work.path() + "/frame.plain";
    const std::string command = std::string(QMVMON_OPENSSL) +
                                " enc -d -sm4-ecb -nopad -K 3a7e01c45e92e80f66d12c9ab740f518 -in '" + body +
                                "' -out '" + plain + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(plain, std::ios::binary);
    const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A strict binary protocol call (version 0x8001, type 1) naming the multiplexed method.
    const std::string name = "UserService:login";
    const std::string header = std::string("\x80\x01\x00\x01", 4) + std::string("\x00\x00\x00", 3) +
                               static_cast<char>(name.size()) + name;
    EXPECT_EQ(message.substr(0, header.size()), header);
}

TEST_F(QmvmonScenario, SettingsFileThatCannotBeUsedFailsTheJobAndNamesIt) {
    const auto printer = startPrinter({});
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"a folder", work.path(), "cannot be read: Is a directory"},
        {"a short key", work.write("short-key.conf", "account = defaultUser\nbuiltin_key = 3a7e01\n"),
         "line 2: builtin_key needs 32 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CupsFilterHarness::Job job = filterJob(networkUri(), jobBytes(100));
        job.environment["QMVMON_CONF"] = c.path;
        const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
        SCOPED_TRACE(run.errors);
        EXPECT_EQ(run.exitStatus, 1);
        AuditFields audit;
        audit.result = "Job failed, use error-policy";
        audit.jobInfo = "job failed, settings file " + c.path + ": " + c.reason;
        expectAuditLine(run, audit);
    }
    // The printer is never asked with a key the site did not choose.
    EXPECT_TRUE(printer->calls().empty());
}

// A printer whose version reply lacks the FIRMWARE entry: the lookup's exception (not a Thrift or
// runtime error) ends the run like any failure of the control phase.
TEST_F(QmvmonScenario, VersionReplyWithoutFirmwareFailsTheControlPhase) {
    using namespace apache::thrift;
    using qv::rpc::model::ModuleType;
    class Versions : public qv::rpc::gen::SystemServerNull {
    public:
        void getVersion(qv::rpc::model::ResponseContext& out,
                        const qv::rpc::model::RequestContext&) override {
            qv::rpc::model::GetVersionResponse response;
            response.__set_resultCode(qv::rpc::model::ResultCode::CODE_SUCCESS);
            response.__set_version({{ModuleType::API, "api-2.10.0-1"}, {ModuleType::SERVER, "srv-2.4.0-1"}});
            out.__set_getVersionResponse(response);
        }
    };
    class SecurityTransports : public transport::TTransportFactory {
    public:
        std::shared_ptr<transport::TTransport>
        getTransport(std::shared_ptr<transport::TTransport> inner) override {
            const FilterSettings::Key key = FilterSettings().builtinKey();
            return std::make_shared<transport::TSecurityTransport>(inner, key.data(), 16);
        }
    };
    auto processor = std::make_shared<TMultiplexedProcessor>();
    processor->registerProcessor(
        "SystemService", std::make_shared<qv::rpc::gen::SystemServerProcessor>(std::make_shared<Versions>()));
    server::TSimpleServer server(processor, std::make_shared<transport::TServerSocket>(address, 9202),
                                 std::make_shared<SecurityTransports>(),
                                 std::make_shared<protocol::TBinaryProtocolFactory>());
    std::thread serving([&] { server.serve(); });
    // Serving once the port accepts.
    for (int attempt = 0; attempt < 200; ++attempt) {
        transport::TSocket probe(address, 9202);
        try {
            probe.open();
            break;
        } catch (const transport::TTransportException&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const CupsFilterHarness::Result run = CupsFilterHarness::run(filterJob(networkUri(), jobBytes(100)));
    server.stop();
    serving.join();
    SCOPED_TRACE(run.errors);

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.lineStartingWith("ERROR: QMVMON init catch "), "ERROR: QMVMON init catch map::at");
    AuditFields audit;
    audit.deviceIp = address;
    audit.result = "Job failed, use error-policy";
    audit.jobInfo = "job failed, map::at";
    expectAuditLine(run, audit);
}

TEST_F(QmvmonScenario, OptionsOfColourAndDuplexReachTheRecord) {
    const auto printer = startPrinter({"--mode", "FORWARD"});
    CupsFilterHarness::Job job = filterJob(networkUri(), jobBytes(100), usbUri("mod=FORWARD"));
    job.arguments[5] = "PageSize=Letter ColorModel=CMYK Duplex=DuplexNoTumble";
    const CupsFilterHarness::Result run = CupsFilterHarness::run(job);
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exitStatus, 0);
    AuditFields audit;
    audit.deviceIp = address;
    audit.paperType = "Letter";
    audit.color = "1";
    audit.duplex = "1";
    expectAuditLine(run, audit);
}

} // namespace
