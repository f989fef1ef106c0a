// Every service the system's programs call, reached under its multiplexed name on the command
// port, with the session and key rules of the printer. Address 127.0.0.34.

#include "PrinterLink.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;
using qv::rpc::model::ResultCode;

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

struct StaleCall {
    const char* service;
    const char* method;
    std::function<int32_t(const PrinterLink&)> call;
};

TEST(ServicesTest, RefusesEveryCallWithATokenThatNamesNoSession) {
    SimulatorProcess printer(kAddress);
    ASSERT_TRUE(printer.running());
    PrinterLink link(kAddress, 9202, PrinterLink::builtinKey());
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
    for (const StaleCall& c : cases) {
        SCOPED_TRACE(std::string(c.service) + "." + c.method);
        EXPECT_EQ(c.call(link), ResultCode::CODE_USER_INVALID);
    }
    const auto log = printer.calls();
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].toStyledString());
        EXPECT_EQ(log[i]["service"].asString(), cases[i].service);
        EXPECT_EQ(log[i]["method"].asString(), cases[i].method);
        EXPECT_TRUE(log[i]["token"].asBool());
        EXPECT_EQ(log[i]["seqid"].asInt(), 1) << "each row makes the first call of a new client";
    }
}

TEST(ServicesTest, AnswersWithoutASessionWhereTheProgramsCallWithoutOne) {
    SimulatorProcess printer(kAddress);
    ASSERT_TRUE(printer.running());
    PrinterLink link(kAddress, 9202, PrinterLink::builtinKey());

    EXPECT_EQ(calls::serverVersion(*link.system()), "server-2.4.0-1");

    // The print filter asks for the printer's alerts with an empty token.
    qv::rpc::model::GetPrinterStatusArgs status;
    status.__set_token("");
    RequestContext request;
    request.__set_getPrinterStatusArgs(status);
    ResponseContext response;
    link.device()->getPrinterStatus(response, request);
    EXPECT_EQ(response.getPrinterStatusResponse.resultCode, 0);
    EXPECT_TRUE(response.getPrinterStatusResponse.__isset.printerErrorCode);

    // The factory service carries no token at all.
    qv::rpc::model::FactoryFunctionArgs factory;
    factory.__set_functionName("factoryGetVersion");
    factory.__set_inputParam(R"({"factoryGetVersion":{"typeList":["cpu"]}})");
    factory.__set_inputParamData("");
    RequestContext factoryRequest;
    factoryRequest.__set_factoryFunctionArgs(factory);
    ResponseContext factoryResponse;
    link.client<qv::rpc::FactoryServerClient>("FactoryService")
        ->factoryFunction(factoryResponse, factoryRequest);
    EXPECT_EQ(factoryResponse.factoryFunctionResponse.resultCode, 0);
    EXPECT_EQ(factoryResponse.factoryFunctionResponse.outputParam,
              R"({"factoryGetVersion":{"cpu":"LS2K1000"}})");
}

TEST(ServicesTest, TakesItsBuiltInKeyFromTheCommandLine) {
    const std::string otherKeyHex = "00112233445566778899aabbccddeeff";
    SimulatorProcess printer(kAddress, {"--builtin-key", otherKeyHex});
    ASSERT_TRUE(printer.running());

    PrinterLink::Key otherKey{};
    for (size_t i = 0; i < otherKey.size(); ++i) {
        otherKey[i] = static_cast<uint8_t>(std::stoi(otherKeyHex.substr(2 * i, 2), nullptr, 16));
    }
    PrinterLink right(kAddress, 9202, otherKey);
    std::string token;
    EXPECT_EQ(calls::login(*right.user(), "defaultUser", "", token), 0);

    PrinterLink wrong(kAddress, 9202, PrinterLink::builtinKey());
    EXPECT_THROW(calls::login(*wrong.user(), "defaultUser", "", token), std::runtime_error);
}

} // namespace
