#include "DeviceUtil.h"

#include "LoopbackPrinter.h"
#include "RpcResult.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qv::rpc::model;

class DevicePrinter : public qv::rpc::gen::DeviceServerNull {
public:
    ResponseContext reply;
    RequestContext lastRequest;

    void getPrinterStatus(ResponseContext& _return, const RequestContext& request) override {
        answer(_return, request);
    }
    void getDeviceId(ResponseContext& _return, const RequestContext& request) override {
        answer(_return, request);
    }
    void getDeviceInfo(ResponseContext& _return, const RequestContext& request) override {
        answer(_return, request);
    }

private:
    void answer(ResponseContext& _return, const RequestContext& request) {
        lastRequest = request;
        _return = reply;
    }
};

class DeviceCalls : public ::testing::Test {
protected:
    std::shared_ptr<DevicePrinter> printer = std::make_shared<DevicePrinter>();
    LoopbackPrinter server{"DeviceService", std::make_shared<qv::rpc::gen::DeviceServerProcessor>(printer)};
    DeviceUtil util{std::make_shared<qv::rpc::DeviceServerClient>(server.connect())};

    void statusReply(int code, std::vector<int> errors, const std::string& custom = "") {
        GetPrinterStatusResponse response;
        response.__set_resultCode(static_cast<ResultCode::type>(code));
        response.__set_printerStatus(static_cast<PrinterStatus::type>(3));
        std::vector<PrinterError::type> list;
        for (int e : errors) {
            list.push_back(static_cast<PrinterError::type>(e));
        }
        response.__set_printerErrorCode(list);
        response.__set_customPrinterError(custom);
        printer->reply = ResponseContext();
        printer->reply.__set_getPrinterStatusResponse(response);
    }

    void infoReply(int code, const std::string& info) {
        GetDeviceInfoResponse response;
        response.__set_resultCode(static_cast<ResultCode::type>(code));
        response.__set_deviceInfo(info);
        printer->reply = ResponseContext();
        printer->reply.__set_getDeviceInfoResponse(response);
    }
};

std::vector<int> codes(const DeviceUtil& util) {
    return std::vector<int>(util.printerErrorCode.begin(), util.printerErrorCode.end());
}

} // namespace

TEST(AlertText, NamesEachSingleErrorAndNothingElse) {
    const char* texts[] = {
        "打印机纸盒即将缺纸(20001)", "打印机纸盒缺纸(20002)",   "打印机墨粉即将耗尽(20003)",
        "打印机墨粉耗尽(20004)",     "打印机盖板打开(20005)",   "打印机卡纸(20006)",
        "打印机离线(20007)",         "请求服务(20008)",         "打印机进纸盒缺失(20009)",
        "打印机出纸盒缺失(20010)",   "打印机墨盒缺失(20011)",   "打印机出纸盒将满(20012)",
        "打印机出纸盒已满(20013)",   "打印机进纸盒已空(20014)", "打印机超期保养(20015)"};
    for (int bit = 0; bit < 15; ++bit) {
        SCOPED_TRACE(1 << bit);
        EXPECT_EQ(DeviceUtil::alertText(1 << bit), texts[bit]);
    }
    EXPECT_EQ(DeviceUtil::alertText(PrinterError::NOPAPER), "打印机纸盒缺纸(20002)");
    EXPECT_EQ(DeviceUtil::alertText(PrinterError::SERVICEREQUESTED), "请求服务(20008)");
    for (int other : {0, 3, 96, 32768, 65536, -1, 0x7FFFFFFF}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(DeviceUtil::alertText(other), "未知错误，请重新启动或呼叫维修");
    }
}

TEST(PageCount, ReadsTheMemberOrMinusOne) {
    struct Case {
        const char* info;
        int count;
    } cases[] = {
        {R"({"pageCount":1234})", 1234},
        {R"({"model":"M1","pageCount":0})", 0},
        {R"({"pageCount":12.9})", 12},
        {R"({"pageCount":null})", 0},
        {R"({"other":{"pageCount":5}})", 0},
        {R"({"model":"pageCount"})", 0},
        {R"({"model":"M1"})", -1},
        {"pageCount", -1},
        {"", -1},
        {R"({"pageCount":)", -1},
        // Shapes a printer never sends: no exception, no counter.
        {R"([{"pageCount":5}])", -1},
        {R"("pageCount")", -1},
        {R"({"pageCount":"1234"})", -1},
        {R"({"pageCount":[1]})", -1},
        {R"({"pageCount":{"n":1}})", -1},
        {R"({"pageCount":99999999999})", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        EXPECT_EQ(DeviceUtil::parsePageCount(c.info), c.count);
    }
}

// The printer's identity is its serial number as text; anything else is none.
TEST(SerialNumber, ReadsTheTextMemberOrNothing) {
    struct Case {
        const char* info;
        const char* serial;
    } cases[] = {
        {R"({"serialNumber":"SIM0000001"})", "SIM0000001"},
        {R"({"model":"M1","serialNumber":"QX 12"})", "QX 12"},
        {R"({"serialNumber":""})", ""},
        {R"({"serialNumber":1234})", ""},
        {R"({"serialNumber":null})", ""},
        {R"({"other":{"serialNumber":"S"}})", ""},
        {R"([{"serialNumber":"S"}])", ""},
        {R"({"serialNumber":)", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        EXPECT_EQ(DeviceUtil::parseSerialNumber(c.info), c.serial);
    }
}

TEST_F(DeviceCalls, StatusKeepsTheWholeErrorListAndReplacesItOnTheNextSuccess) {
    statusReply(0, {2, 32, 65536}, "tray 2");
    EXPECT_EQ(util.getPrinterStatus(""), 0);
    EXPECT_EQ(codes(util), (std::vector<int>{2, 32, 65536}));
    EXPECT_EQ(util.customPrinterError, "tray 2");
    EXPECT_EQ(static_cast<int>(util.printerStatus), 3);
    EXPECT_TRUE(printer->lastRequest.__isset.getPrinterStatusArgs);
    EXPECT_EQ(printer->lastRequest.getPrinterStatusArgs.token, "");

    statusReply(0, {});
    EXPECT_EQ(util.getPrinterStatus("t"), 0);
    EXPECT_TRUE(util.printerErrorCode.empty());

    statusReply(0, {64});
    EXPECT_EQ(util.getPrinterStatus("t"), 0);
    statusReply(10007, {1, 2});
    EXPECT_EQ(util.getPrinterStatus("t"), 10007);
    EXPECT_EQ(codes(util), std::vector<int>{64}) << "a refused call keeps the last list";
}

TEST_F(DeviceCalls, DeviceInfoSendsTheKeysAsAJsonArray) {
    infoReply(0, std::string("{\"pageCount\":1234}\0junk", 23));
    std::string info = "before";
    EXPECT_EQ(util.getDeviceInfo("tok", {"model", "runningMode"}, info), 0);
    EXPECT_EQ(info, "{\"pageCount\":1234}");
    EXPECT_EQ(printer->lastRequest.getDeviceInfoArgs.token, "tok");
    EXPECT_EQ(printer->lastRequest.getDeviceInfoArgs.reqList, "[\"model\",\"runningMode\"]\n");

    int count = 0;
    EXPECT_EQ(util.getPageCount("tok", count), 0);
    EXPECT_EQ(count, 1234);
    EXPECT_EQ(printer->lastRequest.getDeviceInfoArgs.reqList, "[\"pageCount\"]\n");

    infoReply(0, "not json");
    EXPECT_EQ(util.getPageCount("tok", count), 0);
    EXPECT_EQ(count, -1);

    infoReply(0, R"({"serialNumber":"SIM0000002"})");
    std::string serial;
    EXPECT_EQ(util.getSerialNumber("tok", serial), 0);
    EXPECT_EQ(serial, "SIM0000002");
    EXPECT_EQ(printer->lastRequest.getDeviceInfoArgs.reqList, "[\"serialNumber\"]\n");
    infoReply(20001, R"({"serialNumber":"SIM0000003"})");
    EXPECT_EQ(util.getSerialNumber("tok", serial), 20001);
    EXPECT_EQ(serial, "SIM0000002") << "a refused call reads no identity";

    infoReply(0, R"({"model":"M1","runningMode":"secure"})");
    EXPECT_EQ(util.getModelAndRunningMode("tok", info), 0);
    EXPECT_EQ(info, R"({"model":"M1","runningMode":"secure"})");

    infoReply(20001, R"({"pageCount":7})");
    count = 55;
    info = "kept";
    EXPECT_EQ(util.getPageCount("tok", count), 20001);
    EXPECT_EQ(util.getDeviceInfo("tok", {}, info), 20001);
    EXPECT_EQ(printer->lastRequest.getDeviceInfoArgs.reqList, "null\n");
    EXPECT_EQ(count, 55);
    EXPECT_EQ(info, "kept");
}

TEST_F(DeviceCalls, DeviceIdIsCopiedWhole) {
    GetDeviceIdResponse response;
    response.__set_resultCode(ResultCode::CODE_SUCCESS);
    response.__set_deviceId(std::string("MFG:X;\0MOD:COMPAT;", 18));
    printer->reply.__set_getDeviceIdResponse(response);
    std::string id;
    EXPECT_EQ(util.getDeviceId("tok", id), 0);
    EXPECT_EQ(id, std::string("MFG:X;\0MOD:COMPAT;", 18));
}

TEST_F(DeviceCalls, AReplyWithoutTheResponseIsAFailureThatKeepsTheLastStatus) {
    printer->reply = ResponseContext(); // nothing set
    util.printerErrorCode = {PrinterError::JAMMED};
    EXPECT_EQ(util.getPrinterStatus("t"), kMissingResponse);
    EXPECT_EQ(codes(util), std::vector<int>{PrinterError::JAMMED});
    std::string id = "kept";
    EXPECT_EQ(util.getDeviceId("t", id), kMissingResponse);
    EXPECT_EQ(id, "kept");
}

TEST_F(DeviceCalls, AFailedCallReachesTheCallerAndKeepsTheLastStatus) {
    statusReply(0, {16});
    ASSERT_EQ(util.getPrinterStatus(""), 0);
    server.stop();
    try {
        util.getPrinterStatus("");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Timeout or IOError");
    }
    EXPECT_EQ(codes(util), std::vector<int>{16});
}
