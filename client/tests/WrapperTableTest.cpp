// Every method of the eight service wrappers against printer-sim, over TCP and over a USB
// stand-in that carries the in-band stream to the simulator's raw port. For each method the
// simulator answers the first call, then a printer error code, then an exception, then a reply
// without the method's response; a last call meets a connector held by someone else.

#include "ClientTestSupport.h"

#include "DeviceClient.h"
#include "FactoryClient.h"
#include "LogClient.h"
#include "PrintClient.h"
#include "PrintManagementClient.h"
#include "SafeConnector.h"
#include "SecurityClient.h"
#include "SharedSettings.h"
#include "SystemClient.h"
#include "UserClient.h"
#include "Utils.h"

#include "SimulatorProcess.h"
#include "UsbStandInDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qv::rpc::model;

// Sixteen bytes in hex. printer-sim gets this text as --print-key and the client gets the same
// bytes through printKeyText(), so both ends of the print link follow from this one constant.
constexpr const char* kPrintKeyHex = "00112233445566778899aabbccddeeff";
constexpr int kDeadlineSeconds = 10;
// Kept short because each table row ends with a call on a held connector, which has to wait this
// long before it gives up with -2.
constexpr int kUseLockWaitMs = 100;
// Has to equal the code that scenario() writes into its "result" faults. The simulator also gives
// it by itself to a getTime call with an empty token.
constexpr int kInvalidToken = 10007;

// The programs' built-in key, as printer-sim takes it.
std::string builtInKeyHex() {
    // The settings hold the key as text in the programs' own form. It is turned into bytes and
    // then into plain hex, so a changed built-in key reaches the simulator without an edit here.
    return hexStringToBytes(SharedSettings::instance().builtInKeyText()).toHex().toStdString();
}

// The opposite direction to builtInKeyHex(): plain hex becomes the key text that a secured
// connector takes.
QString printKeyText() {
    return toHexString(QByteArray::fromHex(kPrintKeyHex));
}

// The secured TCP link to one of the printer's ports, keyed as the service on it expects.
template <class Secured = SafeConnector>
std::shared_ptr<Secured> tcpLink(const std::string& address, int port = 9202,
                                 const QString& keyText = SharedSettings::instance().builtInKeyText()) {
    // The connector type is a template parameter so that a test can put in a subclass, as
    // ThrowingSafeConnector does, and still get the same socket and key.
    return std::make_shared<Secured>(std::make_shared<SocketConnector>(QString::fromStdString(address), port),
                                     keyText);
}

// What one test works with: the command connector, the print connector and the session.
struct Session {
    // Over USB this and print are the same connector, so holding one holds the other. Over TCP
    // they are separate links to separate ports.
    std::shared_ptr<Connector> command;
    std::shared_ptr<Connector> print;
    // Filled by the login in SetUp(), after the table has been built, so the rows must read it
    // when they are called.
    std::string token;
    // Empty until the requestPrint row succeeds. The print rows after it read it at call time.
    std::string jobId;
};

// Keeps the wrapper's own return value apart from the printer's verdict: a refused call has result
// 0 and a nonzero resultCode.
struct Outcome {
    // 0 when the printer answered, -1 when the call failed, -2 when the connector stayed held by
    // another.
    int result = 0;
    int resultCode = 0;
    bool replaced = false; // the caller's response was written
    bool content = true;   // the copied response carries what the method answers
};

// The marker a response keeps while the wrapper does not write it.
const std::string kUntouched = "untouched";

// Makes one call through a wrapper built for it and dropped afterwards, so nothing but the
// connector and the session passes from one call to the next. The response dies here too, which is
// why a caller that needs something out of it must take it in the content callback.
template <class Wrapper, class Args, class Response>
Outcome invoke(const std::shared_ptr<Connector>& connector, int (Wrapper::*method)(Args, Response&),
               const Args& args, const std::function<bool(const Response&)>& content) {
    Wrapper wrapper(connector, kDeadlineSeconds);
    Response response;
    // Marks the response before the call, so that a wrapper that writes to it on a failed call is
    // noticed.
    response.__set_resultMessage(kUntouched);
    Outcome outcome;
    outcome.result = (wrapper.*method)(args, response);
    outcome.resultCode = response.resultCode;
    // The flag and the text are both tested. A written reply without a resultMessage clears the
    // flag, and one with a message brings another text, so either counts as replaced. Only a set
    // flag together with "untouched" means that the wrapper left the response alone.
    outcome.replaced = !(response.__isset.resultMessage && response.resultMessage == kUntouched);
    // A row without a content check passes as true. A given check also runs after a failed call,
    // on the unwritten response, so the result means something only when the call succeeded.
    outcome.content = !content || content(response);
    return outcome;
}

// One method of one wrapper, with all that is needed to call it repeatedly. The test runs call
// five times per row, and the arguments are built anew from the session each time.
struct Row {
    // The name the simulator knows, used both in its fault rules and to look up its call log. It
    // can differ from the C++ method, as with "getBuffer" and getbuff.
    const char* method;
    // Calls the simulator sees of this method before the row starts.
    int earlierCalls;
    // Over TCP the print service has a connector of its own.
    bool printService;
    // Takes the session as a parameter instead of capturing it, because the table is built before
    // there is a connector or a token.
    std::function<Outcome(Session&)> call;
};

// The callers name Wrapper, Args and Response explicitly. Without that the lambdas could not be
// passed, since template arguments are not deduced from a lambda for a std::function parameter.
template <class Wrapper, class Args, class Response>
Row row(const char* method, int (Wrapper::*call)(Args, Response&), std::function<Args(Session&)> args,
        std::function<bool(const Response&)> content = nullptr, int earlierCalls = 0,
        bool printService = false) {
    // Captures by copy, since the row outlives the parameters of this function. The method name is
    // copied as a pointer only, so it must be a string literal or live as long as the table.
    return Row{method, earlierCalls, printService, [=](Session& session) {
                   // The connector is chosen when the row is called, not when it is built, because
                   // the session is still empty at that time.
                   return invoke(printService ? session.print : session.command, call, args(session),
                                 content);
               }};
}

// Gives back a function rather than finished arguments, so that the token is read after the login.
template <class Args> std::function<Args(Session&)> withToken() {
    return [](Session& session) {
        Args args;
        args.__set_token(session.token);
        return args;
    };
}

// The session's token and one text of the method's own.
template <class Args>
std::function<Args(Session&)> withToken(void (Args::*set)(const std::string&), std::string value) {
    // The value is fixed when the table is built, which suits constant texts but not the job id,
    // for which withTokenAndJob() exists.
    return [set, value](Session& session) {
        // Calls the overload without parameters for the token, then adds the one text through the
        // setter. Thrift's setters also mark an optional field as present, which a plain
        // assignment would not.
        Args args = withToken<Args>()(session);
        (args.*set)(value);
        return args;
    };
}

// The session's token and the job it printed.
template <class Args> std::function<Args(Session&)> withTokenAndJob(void (Args::*set)(const std::string&)) {
    // Reads jobId at call time. When the table is built the job does not exist yet, and a copy
    // taken then would stay empty.
    return [set](Session& session) {
        Args args = withToken<Args>()(session);
        (args.*set)(session.jobId);
        return args;
    };
}

// The order of the rows is part of the test. requestPrint must come before the rows that name its
// job, and logout stands last because the other rows use the token it gives up. The table also
// drives scenario(), so a new row gets its three faults without further work.
std::vector<Row> rows() {
    std::vector<Row> table;
    // The session's login is the first login call.
    table.push_back(row<UserClient, LoginArgs, LoginResponse>(
        "login", &UserClient::login,
        [](Session&) {
            LoginArgs args;
            args.__set_account("defaultUser");
            args.__set_password("");
            return args;
        },
        [](const LoginResponse& r) { return !r.token.empty(); }, 1));
    // Needs no token. The request names two module types, but the check asks only that the SERVER
    // entry came back.
    table.push_back(row<SystemClient, GetVersionArgs, GetVersionResponse>(
        "getVersion", &SystemClient::getVersion,
        [](Session&) {
            GetVersionArgs args;
            args.__set_type({ModuleType::SERVER, ModuleType::FIRMWARE});
            return args;
        },
        [](const GetVersionResponse& r) { return r.version.count(ModuleType::SERVER) == 1; }));
    table.push_back(row<SystemClient, GetNetworkConfigArgs, GetNetworkConfigResponse>(
        "getNetworkConfig", &SystemClient::getNetworkConfig, withToken<GetNetworkConfigArgs>(),
        [](const GetNetworkConfigResponse& r) { return !r.settings.empty(); }));
    // Sends an empty settings object and checks no content. The row is judged by the return value
    // and by the code that the simulator logged.
    table.push_back(row<SystemClient, SetNetworkConfigArgs, SetNetworkConfigResponse>(
        "setNetworkConfig", &SystemClient::setNetworkConfig,
        withToken(&SetNetworkConfigArgs::__set_settings, std::string("{}"))));
    table.push_back(row<SystemClient, SyncTimeArgs, SyncTimeResponse>(
        "syncTime", &SystemClient::syncTime,
        withToken(&SyncTimeArgs::__set_time, std::string("2026-12-14 08:00:00"))));
    table.push_back(row<SystemClient, GetTimeArgs, GetTimeResponse>(
        "getTime", &SystemClient::getTime, withToken<GetTimeArgs>(),
        [](const GetTimeResponse& r) { return !r.time.empty(); }));
    // Sends a first block that announces another one, with the same index 0 at each call of the
    // row, so no call here is the last block of an upgrade.
    table.push_back(row<SystemClient, UpgradeArgs, UpgradeResponse>("upgrade", &SystemClient::upgrade,
                                                                    [](Session& session) {
                                                                        UpgradeArgs args;
                                                                        args.__set_token(session.token);
                                                                        args.__set_jobID("");
                                                                        args.__set_type(ModuleType::FIRMWARE);
                                                                        args.__set_index(0);
                                                                        args.__set_blockData("block");
                                                                        args.__set_hasNextBlock(true);
                                                                        return args;
                                                                    }));
    // The simulator's name and the wrapper's method differ here. Writing "getbuff" as the row's
    // name would set the faults on, and look up the log of, a method the simulator is not asked
    // for.
    table.push_back(row<SystemClient, GetBufferArgs, GetBufferResponse>("getBuffer", &SystemClient::getbuff,
                                                                        withToken<GetBufferArgs>()));
    table.push_back(row<SystemClient, GetMeasureValueArgs, GetMeasureValueResponse>(
        "getMeasureValue", &SystemClient::getMeasureValue, [](Session& session) {
            GetMeasureValueArgs args;
            args.__set_token(session.token);
            args.__set_objectType(0);
            return args;
        }));
    table.push_back(row<SystemClient, ConfirmUpgradeArgs, ConfirmUpgradeResponse>(
        "confirmUpgrade", &SystemClient::confirmUpgrade, [](Session& session) {
            ConfirmUpgradeArgs args;
            args.__set_token(session.token);
            args.__set_type(ModuleType::FIRMWARE);
            args.__set_confirm(0);
            return args;
        }));
    table.push_back(row<SystemClient, GetOptionArgs, GetOptionResponse>(
        "getOption", &SystemClient::getOption, withToken(&GetOptionArgs::__set_reqList, std::string("[]"))));
    table.push_back(row<SystemClient, SetOptionArgs, SetOptionResponse>(
        "setOption", &SystemClient::setOption,
        withToken(&SetOptionArgs::__set_optionList, std::string("{}"))));
    table.push_back(row<SystemClient, ImportTableDataArgs, ImportTableDataResponse>(
        "importTableData", &SystemClient::importTableData,
        withToken(&ImportTableDataArgs::__set_tableData,
                  std::string(R"({"dataType":"scanFolder","data":[],"updatePolicy":"clear"})"))));
    table.push_back(row<SystemClient, ExportTableDataArgs, ExportTableDataResponse>(
        "exportTableData", &SystemClient::exportTableData,
        withToken(&ExportTableDataArgs::__set_dataType, std::string("firewall")),
        [](const ExportTableDataResponse& r) { return !r.tableData.empty(); }));
    table.push_back(row<SystemClient, TestConnectArgs, TestConnectResponse>(
        "testConnect", &SystemClient::testConnect,
        withToken(&TestConnectArgs::__set_connectInfo, std::string("{}"))));
    // Tests that the status field came, not what it says, so any state the simulator is in will
    // do.
    table.push_back(row<DeviceClient, GetPrinterStatusArgs, GetPrinterStatusResponse>(
        "getPrinterStatus", &DeviceClient::getPrinterStatus, withToken<GetPrinterStatusArgs>(),
        [](const GetPrinterStatusResponse& r) { return r.__isset.printerStatus; }));
    table.push_back(row<DeviceClient, GetDeviceIdArgs, GetDeviceIdResponse>(
        "getDeviceId", &DeviceClient::getDeviceId, withToken<GetDeviceIdArgs>(),
        [](const GetDeviceIdResponse& r) { return !r.deviceId.empty(); }));
    table.push_back(row<DeviceClient, GetDeviceInfoArgs, GetDeviceInfoResponse>(
        "getDeviceInfo", &DeviceClient::getDeviceInfo,
        withToken(&GetDeviceInfoArgs::__set_reqList, std::string(R"(["model"])")),
        [](const GetDeviceInfoResponse& r) { return !r.deviceInfo.empty(); }));
    table.push_back(row<DeviceClient, GetDeviceSettingsArgs, GetDeviceSettingsResponse>(
        "getDeviceSettings", &DeviceClient::getDeviceSettings,
        withToken(&GetDeviceSettingsArgs::__set_reqList, std::string("[]"))));
    table.push_back(row<DeviceClient, SetDeviceSettingsArgs, SetDeviceSettingsResponse>(
        "setDeviceSettings", &DeviceClient::setDeviceSettings,
        withToken(&SetDeviceSettingsArgs::__set_settings, std::string("{}"))));
    // Carries no token. The function's name travels inside the arguments, while the faults and the
    // log go by "factoryFunction".
    table.push_back(row<FactoryClient, FactoryFunctionArgs, FactoryFunctionResponse>(
        "factoryFunction", &FactoryClient::factoryFunction, [](Session&) {
            FactoryFunctionArgs args;
            args.__set_functionName("factoryGetVersion");
            args.__set_inputParam("{}");
            return args;
        }));
    table.push_back(row<SecurityClient, GetWhiteListArgs, GetWhiteListResponse>(
        "getWhiteList", &SecurityClient::getWhiteList, withToken<GetWhiteListArgs>()));
    table.push_back(row<SecurityClient, SetWhiteListArgs, SetWhiteListResponse>(
        "setWhiteList", &SecurityClient::setWhiteList,
        withToken(&SetWhiteListArgs::__set_whiteList, std::string("[]"))));
    table.push_back(row<SecurityClient, GetSecuritySettingsArgs, GetSecuritySettingsResponse>(
        "getSecuritySettings", &SecurityClient::getSecuritySettings, withToken<GetSecuritySettingsArgs>(),
        [](const GetSecuritySettingsResponse& r) { return !r.settings.empty(); }));
    table.push_back(row<SecurityClient, SetSecuritySettingsArgs, SetSecuritySettingsResponse>(
        "setSecuritySettings", &SecurityClient::setSecuritySettings,
        withToken(&SetSecuritySettingsArgs::__set_settings, std::string("{}"))));
    table.push_back(row<LogClient, QueryLogArgs, QueryLogResponse>(
        "queryLog", &LogClient::queryLog,
        withToken(&QueryLogArgs::__set_filter, std::string(R"({"logType":1})"))));
    table.push_back(row<LogClient, ExportLogArgs, ExportLogResponse>(
        "exportLog", &LogClient::exportLog,
        withToken(&ExportLogArgs::__set_filter, std::string(R"({"logType":1})"))));
    // The job it opens is the one the later print rows name.
    table.push_back(
        Row{"requestPrint", 0, true, [](Session& session) {
                // Written out by hand instead of through row(), because the job id has to be
                // carried from the response into the session.
                std::string jobId;
                const Outcome outcome = invoke<PrintClient, RequestPrintArgs, RequestPrintResponse>(
                    session.print, &PrintClient::requestPrint, withToken<RequestPrintArgs>()(session),
                    [&jobId](const RequestPrintResponse& r) {
                        // The callback is the one place where the response can be seen, as
                        // invoke() drops it on return.
                        jobId = r.jobID;
                        return !r.jobID.empty();
                    });
                // The row's later calls are refused or fail. A failed one leaves an empty id in
                // the unwritten response, and storing that would wipe out the job the next rows
                // need.
                if (outcome.result == 0 && outcome.resultCode == 0) {
                    session.jobId = jobId;
                }
                return outcome;
            }});
    // Goes over the print connector, like requestPrint and finishJobData. The three arguments
    // after the lambda mean no content check, no earlier calls and the print service.
    table.push_back(row<PrintClient, SubmitJobDataArgs, SubmitJobDataResponse>(
        "submitJobData", &PrintClient::submitJobData,
        [](Session& session) {
            SubmitJobDataArgs args;
            args.__set_token(session.token);
            args.__set_jobID(session.jobId);
            args.__set_index(0);
            args.__set_blockData("%!PS\n");
            return args;
        },
        nullptr, 0, true));
    // Asks over the command connector about a job that was opened over the print connector. It
    // stands before finishJobData, so the job's data is still open at this point.
    table.push_back(row<PrintManagementClient, GetJobStatusArgs, GetJobStatusResponse>(
        "getJobStatus", &PrintManagementClient::getJobStatus, withTokenAndJob(&GetJobStatusArgs::__set_jobID),
        [](const GetJobStatusResponse& r) { return r.__isset.jobStatus; }));
    // A block size of zero is also what an unfilled response could hold, so a positive one is
    // asked for.
    table.push_back(row<PrintManagementClient, GetPrintSettingsArgs, GetPrintSettingsResponse>(
        "getPrintSettings", &PrintManagementClient::getPrintSettings, withToken<GetPrintSettingsArgs>(),
        [](const GetPrintSettingsResponse& r) { return r.maxBlockSize > 0; }));
    table.push_back(row<PrintManagementClient, GetJobListArgs, GetJobListResponse>(
        "getJobList", &PrintManagementClient::getJobList, withToken<GetJobListArgs>()));
    table.push_back(row<PrintManagementClient, ContinuePrintArgs, ContinuePrintResponse>(
        "continuePrint", &PrintManagementClient::continuePrint,
        withTokenAndJob(&ContinuePrintArgs::__set_jobID)));
    table.push_back(row<PrintClient, FinishJobDataArgs, FinishJobDataResponse>(
        "finishJobData", &PrintClient::finishJobData, withTokenAndJob(&FinishJobDataArgs::__set_jobID),
        nullptr, 0, true));
    // Comes after finishJobData. Whether the simulator still cancels such a job does not matter,
    // since the test compares the code with the one the simulator logged.
    table.push_back(row<PrintManagementClient, CancelPrintArgs, CancelPrintResponse>(
        "cancelPrint", &PrintManagementClient::cancelPrint, [](Session& session) {
            CancelPrintArgs args;
            args.__set_token(session.token);
            args.__set_jobID(session.jobId);
            args.__set_reason(CancelReason::USERCANCEL);
            return args;
        }));
    // Old and new password are both empty, so the account's password stays what the other logins
    // use.
    table.push_back(row<UserClient, ChangePasswordArgs, ChangePasswordResponse>(
        "changePassword", &UserClient::changePassword, [](Session& session) {
            ChangePasswordArgs args;
            args.__set_token(session.token);
            args.__set_account("defaultUser");
            args.__set_oldPassword("");
            args.__set_newPassword("");
            return args;
        }));
    // Last in the table, because the rows above still need the session's token.
    table.push_back(
        row<UserClient, LogoutArgs, LogoutResponse>("logout", &UserClient::logout, withToken<LogoutArgs>()));
    return table;
}

// After the first call of each method: a printer error, an exception, a reply without the field.
std::string scenario(const std::vector<Row>& table) {
    // The order is the one in which the test makes its second, third and fourth call of a row.
    // Changing one side means changing the other.
    const char* const actions[] = {R"("action":"result","code":10007)", R"("action":"exception")",
                                   R"("action":"noField")"};
    std::string faults;
    for (const Row& row : table) {
        for (int i = 0; i < 3; ++i) {
            // "after" is the number of calls let through before the fault strikes. For getTime,
            // with no earlier calls, the rules get 1, 2 and 3 and hit calls two to four. For
            // login, which SetUp() has called once, they get 2, 3 and 4. The first rule reads
            // {"method":"getTime","action":"result","code":10007,"after":1}.
            faults += std::string(faults.empty() ? "" : ",") + R"({"method":")" + row.method + R"(",)" +
                      actions[i] + R"(,"after":)" + std::to_string(row.earlierCalls + 1 + i) + "}";
        }
    }
    return R"({"faults":[)" + faults + "]}";
}

enum class LinkKind { Tcp, Usb };

// Each link kind runs against a simulator of its own, whose call counts start at zero. That
// matters because the faults are placed by counting calls.
class WrapperTableTest : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override {
        // The table comes first, since the scenario file is made from it and must exist before the
        // simulator starts.
        table_ = rows();
        address_ = freeLoopbackAddress({9202, 9201, 9100});
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the simulator is told to read it.
        std::ofstream(folder_.path() + "/scenario.json") << scenario(table_);
        printer_ = std::make_unique<SimulatorProcess>(
            address_,
            std::vector<std::string>{"--scenario", folder_.path() + "/scenario.json", "--print-key",
                                     kPrintKeyHex, "--raw-port", "9100", "--builtin-key", builtInKeyHex()});
        // A fatal failure in SetUp() keeps the test body from running, so the body may take a live
        // printer for granted.
        ASSERT_TRUE(printer_->running());

        if (GetParam() == LinkKind::Tcp) {
            session_.command = tcpLink(address_);
            // The print service listens on its own port and expects the print key, not the
            // built-in one.
            session_.print = tcpLink(address_, 9201, printKeyText());
        } else {
            standIn_ = std::make_shared<UsbStandInDevice>(address_, 9100);
            session_.command = std::make_shared<SafeConnector>(std::make_shared<UsbConnector>(standIn_),
                                                               SharedSettings::instance().builtInKeyText());
            // One USB link carries both services, so a row's printService flag makes no difference
            // here.
            session_.print = session_.command;
        }
        session_.command->setUseLockTimeout(kUseLockWaitMs);
        session_.print->setUseLockTimeout(kUseLockWaitMs);

        // This login counts as a call of "login" in the simulator's log, which is why the login
        // row has one earlier call.
        UserClient user(session_.command, kDeadlineSeconds);
        LoginArgs args;
        args.__set_account("defaultUser");
        args.__set_password("");
        LoginResponse response;
        ASSERT_EQ(user.login(args, response), 0) << printer_->standardError();
        ASSERT_EQ(response.resultCode, 0);
        session_.token = response.token;
    }

    // Members are destroyed in reverse order, so the connectors go first, then the simulator, and
    // the folder with its scenario file after them.
    TemporaryFolder folder_;
    std::string address_;
    std::unique_ptr<SimulatorProcess> printer_;
    std::shared_ptr<UsbStandInDevice> standIn_;
    std::vector<Row> table_;
    Session session_;
};

// Makes five calls per row, in the order the scenario was written for: a true answer, a refusal,
// an exception, a reply without its response, and a call on a held connector. An extra call of any
// listed method would shift its faults and break the rows' counts.
TEST_P(WrapperTableTest, AnswersFailsAndWaitsAsTheCallContractSays) {
    LogCapture log;
    for (const Row& row : table_) {
        SCOPED_TRACE(row.method);
        const std::shared_ptr<Connector>& connector = row.printService ? session_.print : session_.command;

        // The printer's own verdict comes back as it logged it; with success, so does its answer.
        const Outcome answered = row.call(session_);
        EXPECT_EQ(answered.result, 0);
        EXPECT_TRUE(answered.replaced);
        // A TCP link ends with its call; a USB link stays open for the next one.
        EXPECT_EQ(connector->isOpen(), GetParam() == LinkKind::Usb);
        // The simulator's log is the measure for the first call, so a method may be refused for
        // the sample arguments and still pass, as long as the wrapper hands on the same code.
        const std::vector<Json::Value> calls = printer_->calls(row.method);
        // Must be fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(answered.resultCode, calls.back()["resultCode"].asInt());
        if (answered.resultCode == 0) {
            EXPECT_TRUE(answered.content);
        }

        // A refusal by the printer is still a completed call: the wrapper returns 0, writes the
        // response and leaves the verdict in resultCode.
        const Outcome refused = row.call(session_);
        EXPECT_EQ(refused.result, 0);
        EXPECT_EQ(refused.resultCode, kInvalidToken);
        EXPECT_TRUE(refused.replaced);

        // Cleared before each failing call, so that the count below covers that call alone.
        log.clear();
        const Outcome failed = row.call(session_);
        EXPECT_EQ(failed.result, -1);
        EXPECT_FALSE(failed.replaced);
        // Holds over USB as well. A failed call closes even the link that successful calls leave
        // open.
        EXPECT_FALSE(connector->isOpen());
        EXPECT_EQ(log.count({"Timeout or IOError"}), 1);

        log.clear();
        const Outcome empty = row.call(session_);
        EXPECT_EQ(empty.result, -1);
        EXPECT_FALSE(empty.replaced);
        EXPECT_FALSE(connector->isOpen());
        // This failure has a log text of its own, apart from the "Timeout or IOError" of the call
        // before.
        EXPECT_EQ(log.count({Client::kMissingResponseText}), 1);

        QString holder;
        // The test itself becomes the holder, so the row's call waits 100 ms for the connector and
        // returns -2 without sending anything.
        ASSERT_EQ(connector->acquire(holder), 0);
        const Outcome busy = row.call(session_);
        EXPECT_EQ(busy.result, -2);
        EXPECT_FALSE(busy.replaced);
        // Without the release the next row's first call would get -2 too, as the rows share the
        // connectors.
        connector->release(holder, true);
    }
    // Every method reached the printer four times, the held connector's call never.
    for (const Row& row : table_) {
        std::string method = row.method;
        // The held call must not show up here: 0 + 4 for most rows, 1 + 4 = 5 for login.
        EXPECT_EQ(static_cast<int>(printer_->calls(method).size()), row.earlierCalls + 4) << method;
    }
}

// A connector whose closing throws what no wrapper expects.
class ThrowingSafeConnector : public SafeConnector {
public:
    using SafeConnector::SafeConnector;
    void close() override {
        // Closes for real before throwing, so the test can tell a link that is closed from an
        // exception that got out.
        SafeConnector::close();
        throw std::logic_error("unexpected");
    }
};

// A simulator without faults, started anew for each test, so the call log holds that test's calls
// alone.
class WrapperCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        address_ = freeLoopbackAddress({9202, 9201});
        printer_ = std::make_unique<SimulatorProcess>(
            address_, std::vector<std::string>{"--builtin-key", builtInKeyHex(), "--raw-port",
                                               std::to_string(freeLoopbackPort())});
        ASSERT_TRUE(printer_->running());
    }
    static GetVersionArgs versionArgs() {
        GetVersionArgs args;
        args.__set_type({ModuleType::SERVER});
        return args;
    }

    std::string address_;
    std::unique_ptr<SimulatorProcess> printer_;
};

// A wrapper is made per call: a counter of its own would number every call 1, and a stale reply
// would pass for the answer of the next.
TEST_F(WrapperCallTest, CallsOnOneLinkNeverRepeatASequenceIdWhateverWrapperMakesThem) {
    const std::shared_ptr<Connector> link = tcpLink(address_);
    GetVersionResponse response;
    {
        // Two calls come from this wrapper and the third from another one made after it is gone.
        // The TCP link also closes between calls, so the numbering has to outlast both the wrapper
        // and the connection.
        SystemClient system(link);
        ASSERT_EQ(system.getVersion(versionArgs(), response), 0);
        ASSERT_EQ(system.getVersion(versionArgs(), response), 0);
    }
    SystemClient fresh(link);
    ASSERT_EQ(fresh.getVersion(versionArgs(), response), 0);
    const std::vector<Json::Value> calls = printer_->calls("getVersion");
    ASSERT_EQ(calls.size(), 3u);
    // Strictly greater, not just different: a later call must never carry a number that an earlier
    // one had.
    EXPECT_GT(calls[1]["seqid"].asInt(), calls[0]["seqid"].asInt());
    EXPECT_GT(calls[2]["seqid"].asInt(), calls[1]["seqid"].asInt());
    EXPECT_EQ(calls[0]["service"].asString(), "SystemService");
}

TEST(WrapperDeadlineTest, ReplyAfterTheDeadlineIsAFailureAndTheNextCallStartsAfresh) {
    const std::string address = freeLoopbackAddress({9202, 9201});
    // The rule has no "after", so it strikes the first getTime. The reply is held for 2 s against
    // a deadline of 1 s.
    SimulatorProcess printer(address, {"--builtin-key", builtInKeyHex(), "--raw-port",
                                       std::to_string(freeLoopbackPort()), "--fault",
                                       R"({"method":"getTime","action":"stall","seconds":2})"});
    ASSERT_TRUE(printer.running());
    const auto link = tcpLink(address);
    LogCapture log;
    SystemClient system(link, 1);
    GetTimeArgs args;
    // An empty token is enough. The second call is then refused with kInvalidToken, which is a
    // real answer from the printer and shows that the link works again.
    args.__set_token("");
    GetTimeResponse response;
    response.__set_resultMessage(kUntouched);
    EXPECT_EQ(system.getTime(args, response), -1);
    EXPECT_EQ(response.resultMessage, kUntouched);
    EXPECT_EQ(log.count({"getTime", "Timeout or IOError"}), 1);
    EXPECT_FALSE(link->isOpen());
    // The same wrapper and connector are used again, so the late reply to the first call must not
    // reach this one.
    EXPECT_EQ(system.getTime(args, response), 0);
    EXPECT_EQ(response.resultCode, kInvalidToken);
}

TEST_F(WrapperCallTest, UnexpectedExceptionStillGivesTheConnectorBack) {
    const auto link = tcpLink<ThrowingSafeConnector>(address_);
    // A connector that was not given back would make the acquire below fail after 100 ms instead
    // of a long wait.
    link->setUseLockTimeout(kUseLockWaitMs);
    SystemClient system(link);
    GetVersionResponse response;
    EXPECT_THROW(system.getVersion(versionArgs(), response), std::logic_error);
    EXPECT_FALSE(link->isOpen());
    QString owner;
    // Succeeds only if the wrapper released the connector while the exception was passing through
    // it.
    EXPECT_EQ(link->acquire(owner), 0);
    // This release closes the link again, and close() throws again, so the exception is expected
    // here too.
    EXPECT_THROW(link->release(owner, true), std::logic_error);
}

TEST_F(WrapperCallTest, LinkThatDoesNotOpenIsReportedByTheConnectorAlone) {
    LogCapture log;
    // A port picked as free has no service behind it, so the link cannot open.
    const auto link = tcpLink(address_, freeLoopbackPort());
    SystemClient system(link);
    GetVersionResponse response;
    response.__set_resultMessage(kUntouched);
    EXPECT_EQ(system.getVersion(versionArgs(), response), -1);
    EXPECT_EQ(response.resultMessage, kUntouched);
    // One line from the connector and none naming the method: a failed opening is logged once and
    // not repeated by the wrapper.
    EXPECT_EQ(log.count({"open"}), 1);
    EXPECT_EQ(log.count({"getVersion"}), 0);
}

// The garbage reply decrypts with valid padding about one time in sixteen; what the call does not
// read of it must not be served to the calls on the reopened link.
TEST(UsbStandInLinkTest, BrokenRepliesCloseTheLinkAndTheNextCallOpensItAgain) {
    const std::string address = freeLoopbackAddress({9202, 9201});
    const int rawPort = freeLoopbackPort();
    // The counts 1, 2 and 3 put the faults on the second, third and fourth call. The first and the
    // fifth are answered properly.
    const std::string faults = R"({"faults":[)"
                               R"({"method":"getVersion","action":"garbage","after":1},)"
                               R"({"method":"getVersion","action":"close","after":2},)"
                               R"({"method":"getVersion","action":"oversize","after":3}]})";
    TemporaryFolder folder;
    std::ofstream(folder.path() + "/faults.json") << faults;
    SimulatorProcess printer(address,
                             {"--builtin-key", builtInKeyHex(), "--raw-port", std::to_string(rawPort),
                              "--scenario", folder.path() + "/faults.json"});
    ASSERT_TRUE(printer.running());
    // Kept by the test as well as by the connector, so that its openings can be counted at the
    // end.
    const auto device = std::make_shared<UsbStandInDevice>(address, rawPort);
    const auto link = std::make_shared<SafeConnector>(std::make_shared<UsbConnector>(device),
                                                      SharedSettings::instance().builtInKeyText());
    GetVersionArgs args;
    args.__set_type({ModuleType::SERVER});
    // The first call opens the link and the second finds it open and breaks it. The third, fourth
    // and fifth each have to open it again, which makes 1 + 3 = 4 openings.
    const int expected[] = {0, -1, -1, -1, 0};
    for (size_t call = 0; call < std::size(expected); ++call) {
        SCOPED_TRACE(call);
        SystemClient system(link, kDeadlineSeconds);
        GetVersionResponse response;
        EXPECT_EQ(system.getVersion(args, response), expected[call]);
        EXPECT_EQ(link->isOpen(), expected[call] == 0);
    }
    // One opening for the first call and one after each failure.
    EXPECT_EQ(device->openings(), 4);
}

// A busy printer's log reply outgrows every block the printer exchanges: whatever frame the link
// accepts is read whole, while a frame header past the link's limit still fails the call.
TEST(WrapperLargeReplyTest, ReplyLargerThanSixteenMiBIsReadAndOversizedFrameIsRefused) {
    const std::string address = freeLoopbackAddress({9202, 9201});
    // 20 MiB is 20,971,520 bytes, above the 16,777,216 of 16 MiB. The letter needs no escaping, so
    // the title can be put into the JSON as it is.
    const std::string title(20 * 1024 * 1024, 'n');
    TemporaryFolder folder;
    // The fault on queryLog has no "after", so the first query meets the oversized header and the
    // second gets the log.
    std::ofstream(folder.path() + "/scenario.json")
        << R"({"state":{"logs":{"1":[{"beginTime":"2024-03-01 12:00:00","name":")" << title
        << R"(","clientIp":"10.0.0.5"}]}},"faults":[{"method":"queryLog","action":"oversize"}]})";
    SimulatorProcess printer(address, {"--builtin-key", builtInKeyHex(), "--raw-port",
                                       std::to_string(freeLoopbackPort()), "--scenario",
                                       folder.path() + "/scenario.json"});
    ASSERT_TRUE(printer.running());
    const auto link = tcpLink(address);
    LoginArgs login;
    login.__set_account("defaultUser");
    login.__set_password("");
    LoginResponse session;
    ASSERT_EQ(UserClient(link, kDeadlineSeconds).login(login, session), 0) << printer.standardError();
    ASSERT_EQ(session.resultCode, 0);

    QueryLogArgs args;
    args.__set_token(session.token);
    // The range covers the whole of the day on which the one log entry lies, so the large record
    // is part of the answer.
    args.__set_filter(R"({"logType":1,"beginTime":"2024-03-01 00:00:00","endTime":"2024-03-02 00:00:00"})");
    // A frame header announcing 0x7FFFFFF0 bytes, then the reply on a new connection.
    const int expected[] = {-1, 0};
    // 0x7FFFFFF0 is 2,147,483,632, which is still positive as a signed 32-bit size. The refusal
    // therefore has to come from the limit and not from a negative length.
    for (size_t call = 0; call < std::size(expected); ++call) {
        SCOPED_TRACE(call);
        // Made anew in each round, so the second round can demand an empty log although the first
        // one wrote to it.
        LogCapture log;
        // The programs' own deadline: sending and decrypting 20 MiB takes its time on a busy machine.
        LogClient client(link);
        QueryLogResponse response;
        response.__set_resultMessage(kUntouched);
        EXPECT_EQ(client.queryLog(args, response), expected[call]);
        // True in both rounds: a TCP link closes after a success as well as after a failure.
        EXPECT_FALSE(link->isOpen());
        if (expected[call] == 0) {
            EXPECT_EQ(response.resultCode, 0);
            // The closing quote is part of the search, so a title cut short anywhere would not
            // match.
            EXPECT_NE(response.result.find(R"("name":")" + title + '"'), std::string::npos);
            EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('|').toStdString();
        } else {
            EXPECT_EQ(response.resultMessage, kUntouched);
            EXPECT_EQ(log.count({"queryLog", "Timeout or IOError"}), 1);
        }
    }
}

// A null connector has to give the ordinary failure value, not a crash and not the -2 of a busy
// connector. Three wrappers stand for the rest, one of them with a deadline given.
TEST(WrapperWithoutLinkTest, EmptyConnectorGivesMinusOne) {
    GetVersionResponse version;
    EXPECT_EQ(SystemClient(nullptr).getVersion(GetVersionArgs(), version), -1);
    FactoryFunctionResponse factory;
    EXPECT_EQ(FactoryClient(nullptr, 60).factoryFunction(FactoryFunctionArgs(), factory), -1);
    RequestPrintResponse print;
    EXPECT_EQ(PrintClient(nullptr).requestPrint(RequestPrintArgs(), print), -1);
}

INSTANTIATE_TEST_SUITE_P(OverEachLink, WrapperTableTest, ::testing::Values(LinkKind::Tcp, LinkKind::Usb),
                         [](const ::testing::TestParamInfo<LinkKind>& info) {
                             // The text becomes the end of the test's name. GoogleTest needs it to
                             // be unique in the suite and made of letters, digits and underscores.
                             return info.param == LinkKind::Tcp ? "Tcp" : "UsbStandIn";
                         });

} // namespace
