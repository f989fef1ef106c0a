// A print job as the print filter sends it, against printer-sim, with the system's own clients:
// over the TCP channels of an old system, in-band on the raw port, and as a plain job.
// Addresses 127.0.0.21 to 127.0.0.23.

#include "PrinterLink.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <thrift/transport/TSocket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using qv::rpc::PrintServerClient;

const std::string kTicket = "<?xml version=\"1.0\"?><job><name>flow</name></job>";

std::string block(char fill, size_t size) {
    std::string bytes(size, fill);
    bytes[0] = '\0'; // blocks are binary: a zero byte must survive
    return bytes;
}

std::vector<std::string> methods(const std::vector<Json::Value>& calls) {
    std::vector<std::string> names;
    for (const auto& call : calls) {
        names.push_back(call["method"].asString());
    }
    return names;
}

TEST(JobFlowTest, StoresAJobSentOverTheTcpChannelsOfAnOldSystem) {
    SimulatorProcess printer("127.0.0.21", {"--server-version", "server-1.9.9-3"});
    ASSERT_TRUE(printer.running());

    // Control channel: version, login, firewall table.
    std::string token;
    {
        PrinterLink control(printer.address(), 9202, PrinterLink::builtinKey());
        EXPECT_EQ(calls::serverVersion(*control.system()), "server-1.9.9-3");
        ASSERT_EQ(calls::login(*control.user(), "defaultUser", "", token), 0);
        std::string table;
        ASSERT_EQ(calls::exportTable(*control.system(), token, "firewall", table), 0);
        EXPECT_EQ(table, R"({"data":[],"dataType":"firewall"})");
    }

    // Command channel, then the print channel keyed with the unwrapped print key.
    PrinterLink command(printer.address(), 9202, PrinterLink::builtinKey());
    ASSERT_EQ(calls::login(*command.user(), "defaultUser", "", token), 0);
    PrinterLink::Key printKey{};
    ASSERT_EQ(calls::printKey(*command.security(), token, printKey), 0);
    PrinterLink print(printer.address(), 9201, printKey);
    const auto printer9201 = print.client<PrintServerClient>(""); // bare method names
    std::string jobId;
    ASSERT_EQ(calls::requestPrint(*printer9201, token, jobId), 0);
    const std::vector<std::string> blocks = {block('a', 409600), block('b', 409600), block('c', 1234)};
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(calls::submit(*printer9201, token, jobId, static_cast<int64_t>(i), blocks[i]), 0);
    }
    ASSERT_EQ(calls::finish(*printer9201, token, jobId, kTicket), 0);
    EXPECT_EQ(calls::logout(*command.user(), token), 0);

    EXPECT_TRUE(printer.readOutputFile("job-" + jobId + ".prn") == blocks[0] + blocks[1] + blocks[2]);
    EXPECT_EQ(printer.readOutputFile("job-" + jobId + ".xml"), kTicket);
    const Json::Value record = printer.jobRecord(jobId);
    EXPECT_EQ(record["state"].asString(), "completed");
    EXPECT_EQ(record["bytes"].asInt64(), 409600 * 2 + 1234);
    EXPECT_EQ(record["port"].asInt(), 9201);

    const auto log = printer.calls();
    EXPECT_EQ(methods(log),
              (std::vector<std::string>{"getVersion", "login", "exportTableData", "login",
                                        "getSecuritySettings", "requestPrint", "submitJobData",
                                        "submitJobData", "submitJobData", "finishJobData", "logout"}));
    const auto submits = printer.calls("submitJobData");
    for (size_t i = 0; i < submits.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(submits[i]["index"].asInt64(), static_cast<int64_t>(i));
        EXPECT_EQ(submits[i]["service"].asString(), "PrintService");
        EXPECT_EQ(submits[i]["port"].asInt(), 9201);
        EXPECT_TRUE(submits[i]["token"].asBool());
        EXPECT_EQ(submits[i]["resultCode"].asInt(), 0);
    }
    // One counter numbers the calls of every client: the print client's five calls follow on.
    EXPECT_EQ(printer.calls("finishJobData")[0]["seqid"].asInt() -
                  printer.calls("requestPrint")[0]["seqid"].asInt(),
              4);
    EXPECT_FALSE(printer.calls("getVersion")[0]["token"].asBool());
}

TEST(JobFlowTest, AnswersFramesOfBothKeysOnTheRawPortEachInItsOwnKey) {
    SimulatorProcess printer("127.0.0.22");
    ASSERT_TRUE(printer.running());

    // One stream, as the CUPS socket backend relays it: command frames in the built-in key and
    // print frames in the print key, each reply read back from the same socket.
    PrinterLink command(printer.address(), 9100, PrinterLink::builtinKey());
    std::string token;
    ASSERT_EQ(calls::login(*command.user(), "defaultUser", "", token), 0);
    PrinterLink::Key printKey{};
    ASSERT_EQ(calls::printKey(*command.security(), token, printKey), 0);
    PrinterLink printChannel(command, printKey);
    const auto print = printChannel.client<PrintServerClient>("PrintService");

    std::string jobId;
    ASSERT_EQ(calls::requestPrint(*print, token, jobId), 0);
    ASSERT_EQ(calls::submit(*print, token, jobId, 0, block('x', 409600)), 0);
    // A command call between two print calls on the same stream.
    qv::rpc::model::GetPrinterStatusArgs statusArgs;
    statusArgs.__set_token("");
    qv::rpc::model::RequestContext statusRequest;
    statusRequest.__set_getPrinterStatusArgs(statusArgs);
    qv::rpc::model::ResponseContext status;
    command.device()->getPrinterStatus(status, statusRequest);
    EXPECT_EQ(status.getPrinterStatusResponse.resultCode, 0);
    EXPECT_TRUE(status.__isset.getPrinterStatusResponse);
    ASSERT_EQ(calls::submit(*print, token, jobId, 1, block('y', 100)), 0);
    ASSERT_EQ(calls::finish(*print, token, jobId, kTicket), 0);
    EXPECT_EQ(calls::logout(*command.user(), token), 0);

    EXPECT_TRUE(printer.readOutputFile("job-" + jobId + ".prn") == block('x', 409600) + block('y', 100));
    EXPECT_EQ(printer.jobRecord(jobId)["port"].asInt(), 9100);
    for (const auto& call : printer.calls()) {
        SCOPED_TRACE(call.toStyledString());
        EXPECT_EQ(call["port"].asInt(), 9100);
        EXPECT_EQ(call["resultCode"].asInt(), 0);
    }
    EXPECT_EQ(printer.calls("submitJobData")[1]["service"].asString(), "PrintService");
    EXPECT_EQ(printer.calls("getPrinterStatus")[0]["service"].asString(), "DeviceService");
}

TEST(JobFlowTest, StoresThePlainJobOfTheRawPortInCompatMode) {
    SimulatorProcess printer("127.0.0.23", {"--mode", "COMPAT"});
    ASSERT_TRUE(printer.running());

    // The printer reports the mode where the filter reads it: the firewall table and the device id.
    {
        PrinterLink control(printer.address(), 9202, PrinterLink::builtinKey());
        std::string token;
        ASSERT_EQ(calls::login(*control.user(), "defaultUser", "", token), 0);
        std::string table;
        ASSERT_EQ(calls::exportTable(*control.system(), token, "firewall", table), 0);
        EXPECT_NE(table.find(R"("localPort":9100)"), std::string::npos) << table;
        EXPECT_NE(table.find(R"("protocol":"RAW")"), std::string::npos) << table;
    }

    const std::string job = "%!PS\n" + block('p', 200000) + "\n%%EOF\n";
    {
        apache::thrift::transport::TSocket raw(printer.address(), 9100);
        raw.setLinger(false, 0); // a plain close, as a CUPS backend ends its job; not a reset
        raw.open();
        raw.write(reinterpret_cast<const uint8_t*>(job.data()), static_cast<uint32_t>(job.size()));
        raw.close();
    }
    // The job is complete once the printer has logged it.
    for (int i = 0; i < 500 && printer.calls("plainJob").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto plain = printer.calls("plainJob");
    ASSERT_EQ(plain.size(), 1u);
    const std::string jobId = plain[0]["jobID"].asString();
    EXPECT_TRUE(plain[0]["complete"].asBool());
    const std::string stored = printer.readOutputFile("job-" + jobId + ".prn");
    EXPECT_EQ(stored.size(), job.size());
    EXPECT_TRUE(stored == job);
    EXPECT_EQ(printer.jobRecord(jobId)["mode"].asString(), "COMPAT");
    EXPECT_EQ(printer.jobRecord(jobId)["state"].asString(), "completed");
}

} // namespace
