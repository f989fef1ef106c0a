// The filter's wrappers of the user, system, print management and print services, each over the
// system's client and a real processor on loopback.

#include "PrintManagementUtil.h"
#include "PrintUtil.h"
#include "RpcResult.h"
#include "SystemUtil.h"
#include "UserUtil.h"

#include "LoopbackPrinter.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qv::rpc::model;

// A printer that answers every call with `reply` and keeps the last request.
template <class Null> class ScriptedPrinter : public Null {
public:
    ResponseContext reply;
    RequestContext lastRequest;
    int calls = 0;

protected:
    void answer(ResponseContext& out, const RequestContext& request) {
        lastRequest = request;
        ++calls;
        out = reply;
    }
};

class UserPrinter : public ScriptedPrinter<qv::rpc::gen::UserServerNull> {
public:
    void login(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
    void logout(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
};

class SystemPrinter : public ScriptedPrinter<qv::rpc::gen::SystemServerNull> {
public:
    void getVersion(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
    void exportTableData(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
};

class ManagementPrinter : public ScriptedPrinter<qv::rpc::gen::PrintManagementServerNull> {
public:
    void getPrintSettings(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
    void cancelPrint(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
    void getJobStatus(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
};

class PrintPrinter : public ScriptedPrinter<qv::rpc::gen::PrintServerNull> {
public:
    void requestPrint(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
    void submitJobData(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
    void finishJobData(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
    void getJobStatus(ResponseContext& out, const RequestContext& in) override { answer(out, in); }
};

// One service on loopback, its handler, and the system's client on it.
template <class Handler, class Processor, class Client> struct Service {
    std::shared_ptr<Handler> printer = std::make_shared<Handler>();
    LoopbackPrinter server;
    std::shared_ptr<Client> client;

    explicit Service(const std::string& name)
        : server(name, std::make_shared<Processor>(printer)),
          client(std::make_shared<Client>(server.connect())) {}
};

using UserService = Service<UserPrinter, qv::rpc::gen::UserServerProcessor, qv::rpc::UserServerClient>;
using SystemService =
    Service<SystemPrinter, qv::rpc::gen::SystemServerProcessor, qv::rpc::SystemServerClient>;
using ManagementService = Service<ManagementPrinter, qv::rpc::gen::PrintManagementServerProcessor,
                                  qv::rpc::PrintManagementServerClient>;
using PrintService = Service<PrintPrinter, qv::rpc::gen::PrintServerProcessor, qv::rpc::PrintServerClient>;

ResultCode::type code(int value) {
    return static_cast<ResultCode::type>(value);
}

ResponseContext loginReply(int result, const std::string& token) {
    LoginResponse response;
    response.__set_resultCode(code(result));
    response.__set_token(token);
    ResponseContext reply;
    reply.__set_loginResponse(response);
    return reply;
}

ResponseContext versionReply(int result, const std::map<ModuleType::type, std::string>& versions) {
    GetVersionResponse response;
    response.__set_resultCode(code(result));
    response.__set_version(versions);
    ResponseContext reply;
    reply.__set_getVersionResponse(response);
    return reply;
}

ResponseContext requestPrintReply(int result, const std::string& jobId, int64_t offset) {
    RequestPrintResponse response;
    response.__set_resultCode(code(result));
    response.__set_jobID(jobId);
    response.__set_dataOffset(offset);
    ResponseContext reply;
    reply.__set_requestPrintResponse(response);
    return reply;
}

} // namespace

TEST(UserUtil, KeepsTheTokenOfASuccessfulLoginOnlyAndLogsOutWithIt) {
    UserService service("UserService");
    UserUtil util(service.client);

    service.printer->reply = loginReply(10004, "refused-token");
    EXPECT_EQ(util.login("defaultUser", "", ""), 10004);
    EXPECT_EQ(util.getToken(), "");
    const LoginArgs& sent = service.printer->lastRequest.loginArgs;
    EXPECT_EQ(sent.account, "defaultUser");
    EXPECT_EQ(sent.password, "");
    EXPECT_TRUE(sent.__isset.domain) << "the domain goes out also when empty";

    service.printer->reply = loginReply(0, "t-1");
    EXPECT_EQ(util.login("defaultUser", "", ""), 0);
    service.printer->reply = loginReply(10003, "t-2");
    EXPECT_EQ(util.login("defaultUser", "", ""), 10003);
    EXPECT_EQ(util.getToken(), "t-1") << "a refused login keeps the session";

    LogoutResponse bye;
    bye.__set_resultCode(ResultCode::CODE_SUCCESS);
    service.printer->reply = ResponseContext();
    service.printer->reply.__set_logoutResponse(bye);
    EXPECT_EQ(util.logout(), 0);
    EXPECT_TRUE(service.printer->lastRequest.__isset.logoutArgs);
    EXPECT_EQ(service.printer->lastRequest.logoutArgs.token, "t-1");
    EXPECT_EQ(util.getToken(), "t-1");
}

TEST(SystemUtil, KeepsTheThreeModuleVersionsAndChoosesTheChannelByTheServerVersion) {
    SystemService service("SystemService");
    SystemUtil util(service.client);
    EXPECT_EQ(util.checkSystemVersion(), 1) << "no version known yet";

    service.printer->reply = versionReply(0, {{ModuleType::API, "api-2.10.0-1"},
                                              {ModuleType::SERVER, "srv-10.0.0-1"},
                                              {ModuleType::FIRMWARE, "fw-2.9.1-1"}});
    EXPECT_EQ(util.getVersion(), 0);
    EXPECT_EQ(service.printer->lastRequest.getVersionArgs.type,
              (std::vector<ModuleType::type>{ModuleType::API, ModuleType::SERVER, ModuleType::FIRMWARE}));
    EXPECT_EQ(util.getApiVersion(), "api-2.10.0-1");
    EXPECT_EQ(util.getServerVersion(), "srv-10.0.0-1");
    EXPECT_EQ(util.getFirmwareVersion(), "fw-2.9.1-1");
    EXPECT_EQ(util.checkSystemVersion(), 0) << "10.0.0 is newer than 2.0.0";

    service.printer->reply = versionReply(20001, {{ModuleType::SERVER, "srv-1.0.0-1"}});
    EXPECT_EQ(util.getVersion(), 20001);
    EXPECT_EQ(util.getServerVersion(), "srv-10.0.0-1") << "a refused call keeps the versions";

    service.printer->reply =
        versionReply(0, {{ModuleType::API, "api-1"}, {ModuleType::SERVER, "srv-1.9.9-12"}});
    try {
        util.getVersion();
        FAIL() << "a reply without the FIRMWARE version was taken";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "map::at");
    }
    EXPECT_EQ(util.getApiVersion(), "api-1");
    EXPECT_EQ(util.getServerVersion(), "srv-1.9.9-12");
    EXPECT_EQ(util.getFirmwareVersion(), "fw-2.9.1-1");
    EXPECT_EQ(util.checkSystemVersion(), 1);
}

TEST(SystemUtil, ExportsATableIntoTheCallersTextOnSuccessOnly) {
    SystemService service("SystemService");
    SystemUtil util(service.client);
    ExportTableDataResponse response;
    response.__set_resultCode(ResultCode::CODE_SUCCESS);
    response.__set_tableData(R"({"dataType":"firewall","data":[]})");
    service.printer->reply.__set_exportTableDataResponse(response);

    std::string table = "before";
    EXPECT_EQ(util.exportTableData("tok", "firewall", table), 0);
    EXPECT_EQ(table, R"({"dataType":"firewall","data":[]})");
    const ExportTableDataArgs& sent = service.printer->lastRequest.exportTableDataArgs;
    EXPECT_EQ(sent.token, "tok");
    EXPECT_EQ(sent.dataType, "firewall");
    EXPECT_FALSE(sent.__isset.filter);

    response.__set_resultCode(code(10007));
    response.__set_tableData("other");
    service.printer->reply.__set_exportTableDataResponse(response);
    EXPECT_EQ(util.exportTableData("tok", "firewall", table), 10007);
    EXPECT_EQ(table, R"({"dataType":"firewall","data":[]})");
}

TEST(PrintManagementUtil, CancelsWithTheReasonAndKeepsLimitsAndJobState) {
    ManagementService service("PrintManagementService");
    PrintManagementUtil util(service.client);

    CancelPrintResponse cancelled;
    cancelled.__set_resultCode(ResultCode::CODE_SUCCESS);
    service.printer->reply.__set_cancelPrintResponse(cancelled);
    EXPECT_EQ(util.cancelPrint("tok", "job-7", CancelReason::USERCANCEL), 0);
    const CancelPrintArgs& sent = service.printer->lastRequest.cancelPrintArgs;
    EXPECT_EQ(sent.token, "tok");
    EXPECT_EQ(sent.jobID, "job-7");
    EXPECT_EQ(sent.reason, CancelReason::USERCANCEL);

    GetJobStatusResponse status;
    status.__set_resultCode(ResultCode::CODE_SUCCESS);
    status.__set_jobStatus(JobStatus::PROCESSING);
    service.printer->reply.__set_getJobStatusResponse(status);
    EXPECT_EQ(util.getJobStatus("job-7", "tok"), 0);
    EXPECT_EQ(util.getJobStatusText(), std::string(1, '\x02'));
    EXPECT_EQ(service.printer->lastRequest.getJobStatusArgs.jobID, "job-7");
    EXPECT_EQ(service.printer->lastRequest.getJobStatusArgs.token, "tok");

    GetPrintSettingsResponse limits;
    limits.__set_resultCode(ResultCode::CODE_SUCCESS);
    limits.__set_maxBlockSize(8388608);
    limits.__set_maxFileSize(1073741824);
    service.printer->reply.__set_getPrintSettingsResponse(limits);
    EXPECT_EQ(util.getPrintSettings("tok"), 0);
    limits.__set_resultCode(code(10007));
    limits.__set_maxBlockSize(1);
    service.printer->reply.__set_getPrintSettingsResponse(limits);
    EXPECT_EQ(util.getPrintSettings("tok"), 10007);
    EXPECT_EQ(util.getMaxBlockSize(), 8388608);
    EXPECT_EQ(util.getMaxFileSize(), 1073741824);
}

TEST(PrintUtil, KeepsTheGrantedJobAndFinishesIt) {
    PrintService service("PrintService");
    PrintUtil util(service.client);

    service.printer->reply = requestPrintReply(ResultCode::CODE_OUTOFSERVICE, "not-granted", 9);
    EXPECT_EQ(util.requestPrint("tok"), ResultCode::CODE_OUTOFSERVICE);
    EXPECT_EQ(util.getJobId(), "");
    EXPECT_FALSE(service.printer->lastRequest.requestPrintArgs.__isset.options);

    FinishJobDataResponse finished;
    finished.__set_resultCode(ResultCode::CODE_SUCCESS);
    service.printer->reply = ResponseContext();
    service.printer->reply.__set_finishJobDataResponse(finished);
    EXPECT_EQ(util.finishJobData("tok", ""), 0);
    EXPECT_EQ(service.printer->lastRequest.finishJobDataArgs.jobID, "") << "no job was granted";
    EXPECT_TRUE(service.printer->lastRequest.finishJobDataArgs.__isset.jobInfo);

    service.printer->reply = requestPrintReply(0, "job-1", 0);
    EXPECT_EQ(util.requestPrint("tok"), 0);
    EXPECT_EQ(util.getJobId(), "job-1");
    service.printer->reply = ResponseContext();
    service.printer->reply.__set_finishJobDataResponse(finished);
    EXPECT_EQ(util.finishJobData("tok", "<Attribute/>"), 0);
    EXPECT_EQ(service.printer->lastRequest.finishJobDataArgs.jobID, "job-1");
    EXPECT_EQ(service.printer->lastRequest.finishJobDataArgs.jobInfo, "<Attribute/>");
}

TEST(PrintUtil, SendsEachBlockWholeUnderTheCallersIndexAndJob) {
    PrintService service("PrintService");
    PrintUtil util(service.client);
    SubmitJobDataResponse accepted;
    accepted.__set_resultCode(ResultCode::CODE_SUCCESS);
    accepted.__set_dataOffset(409600);
    service.printer->reply.__set_submitJobDataResponse(accepted);

    const std::string block("\x1b%-12345X\0\0@PJL\0end", 17);
    EXPECT_EQ(util.submitJobData("tok", "job-9", 41, block), 0);
    const SubmitJobDataArgs& sent = service.printer->lastRequest.submitJobDataArgs;
    EXPECT_EQ(sent.blockData, block);
    EXPECT_EQ(sent.index, 41);
    EXPECT_EQ(sent.jobID, "job-9");
    EXPECT_EQ(sent.token, "tok");
    EXPECT_EQ(util.getDataOffset(), 409600);

    EXPECT_EQ(util.submitJobData("tok", "job-9", 42, ""), 0);
    EXPECT_EQ(service.printer->lastRequest.submitJobDataArgs.blockData, "");
    EXPECT_EQ(service.printer->lastRequest.submitJobDataArgs.index, 42);

    accepted.__set_resultCode(ResultCode::CODE_PRINT_EAGAIN);
    accepted.__set_dataOffset(5);
    service.printer->reply.__set_submitJobDataResponse(accepted);
    EXPECT_EQ(util.submitJobData("tok", "job-9", 43, block), ResultCode::CODE_PRINT_EAGAIN);
    EXPECT_EQ(util.getDataOffset(), 409600);

    GetJobStatusResponse status;
    status.__set_resultCode(code(30001));
    status.__set_jobStatus(JobStatus::CANCELLED);
    service.printer->reply.__set_getJobStatusResponse(status);
    JobStatus::type state = JobStatus::PRINTING;
    EXPECT_EQ(util.getJobStatus("tok", "job-9", state), 30001);
    EXPECT_EQ(state, JobStatus::PRINTING);
}

// A reply that lacks the method's response answers nothing; taken as read it would say "success".
TEST(FilterWrappers, TakeAReplyWithoutTheMethodsResponseAsAFailureAndKeepTheirState) {
    UserService users("UserService");
    SystemService system("SystemService");
    ManagementService management("PrintManagementService");
    PrintService print("PrintService");
    // Each printer answers with a response of another method, which reads back as that field only.
    GetDeviceIdResponse other;
    other.__set_resultCode(ResultCode::CODE_SUCCESS);
    ResponseContext wrongField;
    wrongField.__set_getDeviceIdResponse(other);
    for (ResponseContext* reply :
         {&users.printer->reply, &system.printer->reply, &management.printer->reply, &print.printer->reply}) {
        *reply = wrongField;
    }

    UserUtil user(users.client);
    user.setToken("kept");
    EXPECT_EQ(user.login("defaultUser", "", ""), kMissingResponse);
    EXPECT_EQ(user.getToken(), "kept");
    EXPECT_EQ(user.logout(), kMissingResponse);

    SystemUtil systemUtil(system.client);
    std::string table = "kept";
    EXPECT_EQ(systemUtil.getVersion(), kMissingResponse);
    EXPECT_EQ(systemUtil.getServerVersion(), "");
    EXPECT_EQ(systemUtil.exportTableData("tok", "firewall", table), kMissingResponse);
    EXPECT_EQ(table, "kept");

    PrintManagementUtil managementUtil(management.client);
    EXPECT_EQ(managementUtil.cancelPrint("tok", "j", CancelReason::USERCANCEL), kMissingResponse);
    EXPECT_EQ(managementUtil.getPrintSettings("tok"), kMissingResponse);
    EXPECT_EQ(managementUtil.getJobStatus("j", "tok"), kMissingResponse);
    EXPECT_EQ(managementUtil.getJobStatusText(), "");

    PrintUtil printUtil(print.client);
    EXPECT_EQ(printUtil.requestPrint("tok"), kMissingResponse);
    EXPECT_EQ(printUtil.getJobId(), "");
    EXPECT_EQ(printUtil.submitJobData("tok", "j", 0, "data"), kMissingResponse);
    EXPECT_EQ(printUtil.finishJobData("tok", "<Attribute/>"), kMissingResponse);
    JobStatus::type state = JobStatus::PRINTING;
    EXPECT_EQ(printUtil.getJobStatus("tok", "j", state), kMissingResponse);
    EXPECT_EQ(state, JobStatus::PRINTING);
    EXPECT_EQ(print.printer->calls, 4) << "every call reached the printer";
}

TEST(FilterWrappers, PassAFailedCallOnAsTheClientsError) {
    PrintService service("PrintService");
    PrintUtil util(service.client);
    service.printer->reply = requestPrintReply(0, "job-1", 0);
    ASSERT_EQ(util.requestPrint("tok"), 0);
    service.server.stop();
    try {
        util.submitJobData("tok", util.getJobId(), 0, "block");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Timeout or IOError");
    }
    EXPECT_EQ(util.getJobId(), "job-1");
}
