// Every service the system's programs call, reached under its multiplexed name on the command
// port, with the session and key rules of the printer. Address 127.0.0.34.

#include "PrinterLink.h"
#include "SimulatorProcess.h"
#include "TSecurityTransport.h"

#include <gtest/gtest.h>

#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <fstream>
#include <functional>
#include <string>

namespace {

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

// Each test below starts its own SimulatorProcess on this one address and then connects to the
// same command port, so tests from this file running side by side would compete for it.
const char* const kAddress = "127.0.0.34";

// One call of `method` with a token that names no session; returns the answered result code.
#define STALE_TOKEN_CALL(Client, service, method, ArgsType)                                                  \
    {                                                                                                        \
        service, #method, [](const PrinterLink& link) {                                                      \
            qv::rpc::model::ArgsType args;                                                                   \
            args.__set_token("stale");                                                                       \
            RequestContext request;                                                                          \
            request.__set_##method##Args(args);                                                              \
            ResponseContext response;                                                                        \
            link.client<qv::rpc::Client>(service)->method(response, request);                                \
            EXPECT_TRUE(response.__isset.method##Response);                                                  \
            return static_cast<int32_t>(response.method##Response.resultCode);                               \
        }                                                                                                    \
    }

// One row of a call table. Both the stale-token table and the missing-arguments table use it. The
// two macros fill it by position (service, method, call), so reordering the members breaks both of
// them.
struct StaleCall {
    // The prefix the call is multiplexed under. It is also compared with the "service" entry of
    // the simulator's call log.
    const char* service;
    const char* method;
    // Gives the differently typed generated clients one signature. The lambda captures nothing and
    // gets the link as a parameter, so building the table sends nothing; the call goes out when
    // the loop invokes it.
    std::function<int32_t(const PrinterLink&)> call;
};

// Runs without any login, so the token "stale" can't match a session. All other argument fields
// stay unset, which means the token has to be judged before the rest: submitJobData names no job
// here, yet the expected answer is CODE_USER_INVALID and not a complaint about the job. Methods
// that other tests call without a token, such as getVersion and factoryFunction, are left out of
// the table.
TEST(ServicesTest, RefusesEveryCallWithATokenThatNamesNoSession) {
    SimulatorProcess printer(kAddress);
    // Stops the test at once if the simulator did not start; otherwise every row would fail for
    // the same reason.
    ASSERT_TRUE(printer.running());
    PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
    // Row order matters, because the call log is compared with this table index by index.
    // getJobStatus occurs under two services, so a row is identified by service and method
    // together.
    const StaleCall cases[] = {
        STALE_TOKEN_CALL(UserServerClient, "UserService", logout, LogoutArgs),
        STALE_TOKEN_CALL(UserServerClient, "UserService", changePassword, ChangePasswordArgs),
        STALE_TOKEN_CALL(SecurityServerClient, "SecurityService", getWhiteList, GetWhiteListArgs),
        STALE_TOKEN_CALL(SecurityServerClient, "SecurityService", setWhiteList, SetWhiteListArgs),
        STALE_TOKEN_CALL(SecurityServerClient, "SecurityService", getSecuritySettings,
                         GetSecuritySettingsArgs),
        STALE_TOKEN_CALL(SecurityServerClient, "SecurityService", setSecuritySettings,
                         SetSecuritySettingsArgs),
        STALE_TOKEN_CALL(LogServerClient, "LogService", queryLog, QueryLogArgs),
        STALE_TOKEN_CALL(LogServerClient, "LogService", exportLog, ExportLogArgs),
        STALE_TOKEN_CALL(LogServerClient, "LogService", deleteLog, DeleteLogArgs),
        STALE_TOKEN_CALL(DeviceServerClient, "DeviceService", getPrinterStatus, GetPrinterStatusArgs),
        STALE_TOKEN_CALL(DeviceServerClient, "DeviceService", getDeviceId, GetDeviceIdArgs),
        STALE_TOKEN_CALL(DeviceServerClient, "DeviceService", getDeviceInfo, GetDeviceInfoArgs),
        STALE_TOKEN_CALL(DeviceServerClient, "DeviceService", getDeviceSettings, GetDeviceSettingsArgs),
        STALE_TOKEN_CALL(DeviceServerClient, "DeviceService", setDeviceSettings, SetDeviceSettingsArgs),
        STALE_TOKEN_CALL(PrintServerClient, "PrintService", requestPrint, RequestPrintArgs),
        STALE_TOKEN_CALL(PrintServerClient, "PrintService", submitJobData, SubmitJobDataArgs),
        STALE_TOKEN_CALL(PrintServerClient, "PrintService", finishJobData, FinishJobDataArgs),
        STALE_TOKEN_CALL(PrintServerClient, "PrintService", getJobStatus, GetJobStatusArgs),
        STALE_TOKEN_CALL(PrintServerClient, "PrintService", getJobCount, GetJobCountArgs),
        STALE_TOKEN_CALL(PrintManagementServerClient, "PrintManagementService", getJobStatus,
                         GetJobStatusArgs),
        STALE_TOKEN_CALL(PrintManagementServerClient, "PrintManagementService", getPrintSettings,
                         GetPrintSettingsArgs),
        STALE_TOKEN_CALL(PrintManagementServerClient, "PrintManagementService", cancelPrint, CancelPrintArgs),
        STALE_TOKEN_CALL(PrintManagementServerClient, "PrintManagementService", getJobList, GetJobListArgs),
        STALE_TOKEN_CALL(PrintManagementServerClient, "PrintManagementService", continuePrint,
                         ContinuePrintArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", getNetworkConfig, GetNetworkConfigArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", setNetworkConfig, SetNetworkConfigArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", syncTime, SyncTimeArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", getTime, GetTimeArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", upgrade, UpgradeArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", getBuffer, GetBufferArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", getMeasureValue, GetMeasureValueArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", confirmUpgrade, ConfirmUpgradeArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", getOption, GetOptionArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", setOption, SetOptionArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", importTableData, ImportTableDataArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", exportTableData, ExportTableDataArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", testConnect, TestConnectArgs),
        STALE_TOKEN_CALL(SystemServerClient, "SystemService", printSettingPage, PrintSettingPageArgs),
    };
    // The checks in this loop are EXPECTs, so a wrong answer is reported and the remaining rows
    // still run.
    for (const StaleCall& c : cases) {
        SCOPED_TRACE(std::string(c.service) + "." + c.method);
        EXPECT_EQ(c.call(link), ResultCode::CODE_USER_INVALID);
    }
    // Fetched after the last call. The simulator's own record shows that each call arrived under
    // the intended names, which the result codes alone can't prove.
    const auto log = printer.calls();
    // Must be an ASSERT: the loop below runs over the log's length but indexes the table with the
    // same i, so a longer log would read past the table's end.
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].toStyledString());
        EXPECT_EQ(log[i]["service"].asString(), cases[i].service);
        EXPECT_EQ(log[i]["method"].asString(), cases[i].method);
        // True although each of these tokens was refused, so the flag says that a token was sent,
        // not that it was accepted.
        EXPECT_TRUE(log[i]["token"].asBool());
        // The first entry has no predecessor, and i - 1 would wrap around for an unsigned zero.
        // Later ids only have to grow; gaps between them are allowed.
        if (i > 0) {
            EXPECT_GT(log[i]["seqid"].asInt(), log[i - 1]["seqid"].asInt())
                << "a new client's call carries an id no earlier call carried";
        }
    }
}

// Covers three kinds of call that must succeed with no login before them: the version query, the
// printer status with an empty token, and the factory functions.
TEST(ServicesTest, AnswersWithoutASessionWhereTheProgramsCallWithoutOne) {
    SimulatorProcess printer(kAddress);
    ASSERT_TRUE(printer.running());
    PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());

    EXPECT_EQ(calls::serverVersion(*link.system()), "server-2.4.0-1");

    // The print filter asks for the printer's alerts with an empty token.
    qv::rpc::model::GetPrinterStatusArgs status;
    // The setter sends the token as a present but empty field. That differs from a token that
    // names no session: the same method answers "stale" with CODE_USER_INVALID in the test above.
    status.__set_token("");
    RequestContext request;
    request.__set_getPrinterStatusArgs(status);
    ResponseContext response;
    link.device()->getPrinterStatus(response, request);
    // Success alone is not enough for the caller, so the next check also demands that the error
    // code field is present, whatever its value.
    EXPECT_EQ(response.getPrinterStatusResponse.resultCode, 0);
    EXPECT_TRUE(response.getPrinterStatusResponse.__isset.printerErrorCode);

    // The factory service carries no token at all; the firmware tool keys the payload by the
    // function's name, the configuration tool names the function in "function".
    const struct {
        // Sent as functionName for both rows, and also the key of both expected outputs. Only the
        // shape of the input differs: the first row nests its parameters under the function's
        // name, the second passes the name as a value.
        const char* function;
        const char* input;
        const char* output;
    } factoryCalls[] = {
        {"factoryGetVersion", R"({"factoryGetVersion":{"typeList":["cpu"]}})",
         R"({"factoryGetVersion":{"cpu":"LS2K1000"}})"},
        {"factoryNetworkSetting", R"({"function":"factoryNetworkSetting"})",
         R"({"factoryNetworkSetting":{"externalInterface":"eth0","internalInterface":"eth1"}})"},
    };
    // Both input shapes go through the same envelope and the same method, so the simulator has to
    // cope with either form of JSON.
    for (const auto& c : factoryCalls) {
        SCOPED_TRACE(c.function);
        qv::rpc::model::FactoryFunctionArgs factory;
        factory.__set_functionName(c.function);
        factory.__set_inputParam(c.input);
        factory.__set_inputParamData("");
        RequestContext factoryRequest;
        factoryRequest.__set_factoryFunctionArgs(factory);
        ResponseContext factoryResponse;
        link.client<qv::rpc::FactoryServerClient>("FactoryService")
            ->factoryFunction(factoryResponse, factoryRequest);
        EXPECT_EQ(factoryResponse.factoryFunctionResponse.resultCode, 0);
        // Compared as text, not as parsed JSON, so spacing and key order count: externalInterface
        // has to come before internalInterface.
        EXPECT_EQ(factoryResponse.factoryFunctionResponse.outputParam, c.output);
    }
}

// One call of `method` whose request envelope lacks the method's arguments; returns the answered
// result code.
#define NO_ARGS_CALL(Client, service, method)                                                                \
    {                                                                                                        \
        service, #method, [](const PrinterLink& link) {                                                      \
            RequestContext request;                                                                          \
            ResponseContext response;                                                                        \
            link.client<qv::rpc::Client>(service)->method(response, request);                                \
            EXPECT_TRUE(response.__isset.method##Response);                                                  \
            return static_cast<int32_t>(response.method##Response.resultCode);                               \
        }                                                                                                    \
    }

// Sends an envelope with no argument field set to each method. With no arguments there is no token
// either, so this check has to come before the session check: getTime must answer
// CODE_INVALIDVALUE here, not CODE_USER_INVALID. The response field of the method must still be
// set, so the client gets a regular answer and not a transport error.
TEST(ServicesTest, RefusesEveryCallWithoutItsArguments) {
    SimulatorProcess printer(kAddress);
    ASSERT_TRUE(printer.running());
    PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
    // Has three rows more than the stale-token table, 41 against 38: login, factoryFunction and
    // getVersion can also lack their arguments, though they were not part of the token check.
    const StaleCall cases[] = {
        NO_ARGS_CALL(UserServerClient, "UserService", login),
        NO_ARGS_CALL(UserServerClient, "UserService", logout),
        NO_ARGS_CALL(UserServerClient, "UserService", changePassword),
        NO_ARGS_CALL(SecurityServerClient, "SecurityService", getWhiteList),
        NO_ARGS_CALL(SecurityServerClient, "SecurityService", setWhiteList),
        NO_ARGS_CALL(SecurityServerClient, "SecurityService", getSecuritySettings),
        NO_ARGS_CALL(SecurityServerClient, "SecurityService", setSecuritySettings),
        NO_ARGS_CALL(LogServerClient, "LogService", queryLog),
        NO_ARGS_CALL(LogServerClient, "LogService", exportLog),
        NO_ARGS_CALL(LogServerClient, "LogService", deleteLog),
        NO_ARGS_CALL(FactoryServerClient, "FactoryService", factoryFunction),
        NO_ARGS_CALL(DeviceServerClient, "DeviceService", getPrinterStatus),
        NO_ARGS_CALL(DeviceServerClient, "DeviceService", getDeviceId),
        NO_ARGS_CALL(DeviceServerClient, "DeviceService", getDeviceInfo),
        NO_ARGS_CALL(DeviceServerClient, "DeviceService", getDeviceSettings),
        NO_ARGS_CALL(DeviceServerClient, "DeviceService", setDeviceSettings),
        NO_ARGS_CALL(PrintServerClient, "PrintService", requestPrint),
        NO_ARGS_CALL(PrintServerClient, "PrintService", submitJobData),
        NO_ARGS_CALL(PrintServerClient, "PrintService", finishJobData),
        NO_ARGS_CALL(PrintServerClient, "PrintService", getJobStatus),
        NO_ARGS_CALL(PrintServerClient, "PrintService", getJobCount),
        NO_ARGS_CALL(PrintManagementServerClient, "PrintManagementService", getJobStatus),
        NO_ARGS_CALL(PrintManagementServerClient, "PrintManagementService", getPrintSettings),
        NO_ARGS_CALL(PrintManagementServerClient, "PrintManagementService", cancelPrint),
        NO_ARGS_CALL(PrintManagementServerClient, "PrintManagementService", getJobList),
        NO_ARGS_CALL(PrintManagementServerClient, "PrintManagementService", continuePrint),
        NO_ARGS_CALL(SystemServerClient, "SystemService", getVersion),
        NO_ARGS_CALL(SystemServerClient, "SystemService", getNetworkConfig),
        NO_ARGS_CALL(SystemServerClient, "SystemService", setNetworkConfig),
        NO_ARGS_CALL(SystemServerClient, "SystemService", syncTime),
        NO_ARGS_CALL(SystemServerClient, "SystemService", getTime),
        NO_ARGS_CALL(SystemServerClient, "SystemService", upgrade),
        NO_ARGS_CALL(SystemServerClient, "SystemService", getBuffer),
        NO_ARGS_CALL(SystemServerClient, "SystemService", getMeasureValue),
        NO_ARGS_CALL(SystemServerClient, "SystemService", confirmUpgrade),
        NO_ARGS_CALL(SystemServerClient, "SystemService", getOption),
        NO_ARGS_CALL(SystemServerClient, "SystemService", setOption),
        NO_ARGS_CALL(SystemServerClient, "SystemService", importTableData),
        NO_ARGS_CALL(SystemServerClient, "SystemService", exportTableData),
        NO_ARGS_CALL(SystemServerClient, "SystemService", testConnect),
        NO_ARGS_CALL(SystemServerClient, "SystemService", printSettingPage),
    };
    for (const StaleCall& c : cases) {
        SCOPED_TRACE(std::string(c.service) + "." + c.method);
        // One code for all methods, including those that need no session.
        EXPECT_EQ(c.call(link), ResultCode::CODE_INVALIDVALUE);
    }
    const auto log = printer.calls();
    // Guards the indexing of the table below, and shows that refused calls are logged too, one
    // entry for each.
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].toStyledString());
        EXPECT_EQ(log[i]["method"].asString(), cases[i].method);
        // The log has to state why the call was refused, and the code it records must be the one
        // the client received.
        EXPECT_TRUE(log[i]["missingArgs"].asBool());
        EXPECT_EQ(log[i]["resultCode"].asInt(), ResultCode::CODE_INVALIDVALUE);
    }
    // Nothing was done on the printer's side.
    EXPECT_EQ(printer.readOutputFile("job-1.json"), "");
}

// Job ownership is tied to the session, not to the user. The steps build on each other: the
// refused calls come first, while the job is still open, and the owner's successful calls then
// prove that those refusals left it untouched.
TEST(ServicesTest, LetsOnlyTheSessionThatOpenedAJobActOnIt) {
    SimulatorProcess printer(kAddress);
    ASSERT_TRUE(printer.running());
    PrinterLink link(printer.address(), 9202, PrinterLink::builtinKey());
    std::string owner;
    std::string other;
    // Both logins use the same account, so the two tokens differ only in their session. A check by
    // user name would let the second one through and fail this test.
    ASSERT_EQ(calls::login(*link.user(), "defaultUser", "", owner), 0);
    ASSERT_EQ(calls::login(*link.user(), "defaultUser", "", other), 0);
    // Jobs are filled and finished through one service but cancelled through another, so the
    // ownership rule has to hold across both. Both clients share the one link.
    const auto print = link.client<qv::rpc::PrintServerClient>("PrintService");
    const auto management = link.client<qv::rpc::PrintManagementServerClient>("PrintManagementService");
    std::string jobId;
    // Opens the job under the first session and fills in jobId, which every later step needs,
    // hence the ASSERT.
    ASSERT_EQ(calls::requestPrint(*print, owner, jobId), 0);

    // This payload must not reach the job's file; the comparison of the .prn content further down
    // would show it.
    EXPECT_EQ(calls::submit(*print, other, jobId, 0, "intruder"), ResultCode::CODE_ACCESSDINIED);
    // If this were accepted, the job would be closed and the owner's submit below could no longer
    // succeed.
    EXPECT_EQ(calls::finish(*print, other, jobId, "<x/>"), ResultCode::CODE_ACCESSDINIED);
    // Every field is filled in, so the refusal can come only from the token and not from missing
    // arguments.
    qv::rpc::model::CancelPrintArgs cancel;
    cancel.__set_token(other);
    cancel.__set_jobID(jobId);
    cancel.__set_reason(qv::rpc::model::CancelReason::USERCANCEL);
    RequestContext request;
    request.__set_cancelPrintArgs(cancel);
    ResponseContext response;
    management->cancelPrint(response, request);
    EXPECT_EQ(response.cancelPrintResponse.resultCode, ResultCode::CODE_ACCESSDINIED);

    // Works only if the foreign finish and cancel really had no effect on the job.
    EXPECT_EQ(calls::submit(*print, owner, jobId, 0, "owner's"), 0);
    EXPECT_EQ(calls::finish(*print, owner, jobId, "<job/>"), 0);
    // Same session, but the job is already finished. The answer is therefore CODE_INVALIDVALUE,
    // which separates a job in the wrong state from a job that belongs to someone else.
    EXPECT_EQ(calls::finish(*print, owner, jobId, "<again/>"), ResultCode::CODE_INVALIDVALUE);
    // An exact match: the refused payload and the second finish must have added nothing.
    EXPECT_EQ(printer.readOutputFile("job-" + jobId + ".prn"), "owner's");
    EXPECT_EQ(printer.jobRecord(jobId)["state"].asString(), "completed");
}

// The simulator's largest resident size so far, in KiB (0 when unknown). Resident, not virtual: a
// sanitizer reserves terabytes of address space, and a length that was allocated gets written.
long peakResidentKiB(pid_t pid) {
    // Linux only. If the file can't be opened, the stream is in a failed state, the loop never
    // runs and the result is 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    // Reads word by word, ignoring line structure. For a line such as "VmHWM: 20480 kB" the label
    // matches, the next extraction gives 20480, and the unit is left unread.
    while (status >> word) {
        if (word == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// `message` in one security frame under the built-in key.
std::string framed(const std::string& message) {
    // Kept as a shared pointer because the transport writes into it and the finished bytes are
    // read from it afterwards.
    const auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    // A named local, so that the pointer handed to the transport stays valid while the transport
    // is in use.
    const PrinterLink::Key key = PrinterLink::builtinKey();
    apache::thrift::transport::TSecurityTransport frames(buffer, key.data(),
                                                         static_cast<uint32_t>(key.size()));
    frames.write(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(message.size()));
    // Has to come before the buffer is read, so that the message has been pushed through to it.
    frames.flush();
    return buffer->getBufferAsString();
}

// Four inputs announce far more than they carry. The two lists sit in frames under the right key,
// so they get as far as the message decoder; the other two consist of a frame length and nothing
// else. For each, the connection must close, the reason must appear on standard error, and the
// next client must be served.
TEST(ServicesTest, RefusesLengthsBeyondTheLimitsBeforeAllocatingForThem) {
    SimulatorProcess printer(kAddress);
    ASSERT_TRUE(printer.running());
    // getVersion whose module type list announces 2^31 - 1 entries and carries none.
    const std::string name = "SystemService:getVersion";
    // Header of Thrift's strict binary protocol: version bytes 80 01, then message type 1, a call.
    // The name's length follows in four big-endian bytes; the name has 24 characters, so only the
    // last byte is used.
    std::string hugeList = {'\x80', '\x01', '\x00', '\x01', 0, 0, 0, static_cast<char>(name.size())};
    hugeList += name;
    // Built from a brace list because a plain string literal would end at its first zero byte.
    hugeList += std::string{0, 0, 0, 1};                        // seqid
    // A field header is one type byte and a two-byte id. Type 12 is a struct, so this line and the
    // next open two nested structs.
    hugeList += std::string{12, 0, 1};                          // field 1: the request envelope
    hugeList += std::string{12, 0, 8};                          // field 8: getVersionArgs
    hugeList += std::string{15, 0, 1};                          // field 1: the list of module types
    // The message ends here, with no elements and no closing stop bytes. At four bytes per entry,
    // a decoder that made room first would ask for about 8 GiB.
    hugeList += std::string{8, '\x7f', '\xff', '\xff', '\xff'}; // of i32, 2^31 - 1 entries
    const struct {
        const char* name;
        int port;
        // What goes over the wire unchanged. The 64 MiB rows hold just a big-endian length, 04 00
        // 00 00, or 4 * 2^24 = 67108864. They pass the size 4 explicitly, since the string would
        // otherwise stop after its first byte.
        std::string bytes;
        // Text that standard error must contain, so a connection dropped for some other cause does
        // not count as a pass.
        const char* reason;
    } cases[] = {
        {"a list of 2^31 - 1 entries", 9202, framed(hugeList), "size limit"},
        {"a list of 2^31 - 1 entries, raw port", 9100, framed(hugeList), "size limit"},
        {"a frame of 64 MiB", 9202, std::string("\x04\x00\x00\x00", 4), "exceeds the limit"},
        {"a frame of 64 MiB, raw port", 9100, std::string("\x04\x00\x00\x00", 4), "exceeds the limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare socket, because the bytes are already framed and PrinterLink would wrap them
        // again.
        apache::thrift::transport::TSocket socket(printer.address(), c.port);
        // Ten seconds bound the read below: if the simulator waited for the announced bytes, the
        // read would fail with a timeout instead of hanging the test.
        socket.setRecvTimeout(10000);
        socket.open();
        socket.write(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()));
        // Dropped at once, without a reply and without waiting for what the length announces.
        uint8_t byte = 0;
        // Zero bytes read means that the other side closed the connection; a reply would give 1.
        EXPECT_EQ(socket.read(&byte, 1), 0u);
        EXPECT_NE(printer.standardError().find(c.reason), std::string::npos) << printer.standardError();
        // The printer goes on serving.
        PrinterLink next(printer.address(), 9202, PrinterLink::builtinKey());
        // A new link under the right key after every bad input, so a crash or a blocked server
        // shows up at the case that caused it.
        EXPECT_EQ(calls::serverVersion(*next.system()), "server-2.4.0-1");
    }
    // Checked once after the loop, because the peak covers all cases. The bound is 1024 * 1024 KiB
    // = 1 GiB, far below the 8 GiB that the announced list would take.
    EXPECT_LT(peakResidentKiB(printer.pid()), 1024L * 1024L) << "a length was allocated";
}

// The key given at start has to replace the compiled-in one, not add to it: a client with the
// given key gets in, and one with the usual key does not.
TEST(ServicesTest, TakesItsBuiltInKeyFromTheCommandLine) {
    const std::string otherKeyHex = "00112233445566778899aabbccddeeff";
    SimulatorProcess printer(kAddress, {"--builtin-key", otherKeyHex});
    ASSERT_TRUE(printer.running());

    PrinterLink::Key otherKey{};
    // Turns two hex digits into each key byte: for i = 1 it takes the digits at 2 and 3, "11",
    // which is 17. The text must hold two digits for every byte of the key, or substr or stoi
    // throws.
    for (size_t i = 0; i < otherKey.size(); ++i) {
        otherKey[i] = static_cast<uint8_t>(std::stoi(otherKeyHex.substr(2 * i, 2), nullptr, 16));
    }
    PrinterLink right(printer.address(), 9202, otherKey);
    std::string token;
    // A login is a full round trip, so it shows that both directions work under the given key.
    EXPECT_EQ(calls::login(*right.user(), "defaultUser", "", token), 0);

    PrinterLink wrong(printer.address(), 9202, PrinterLink::builtinKey());
    // A key mismatch surfaces as an exception from the call and not as a result code, because no
    // readable answer comes back. The token variable is passed only because login needs somewhere
    // to store its result.
    EXPECT_THROW(calls::login(*wrong.user(), "defaultUser", "", token), std::runtime_error);
}

} // namespace
