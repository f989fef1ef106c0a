// The factory functions as the printer receives them, and how the controller reads its answers.
#include "QuintrelTestSupport.h"

#include "Controler.h"
#include "DeviceLink.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Run = std::function<int(Controler&)>;

struct PayloadRow {
    const char* name;
    Run run;
    const char* inputParam;
};

// The first three texts are built by the controller: indented JSON with a newline at the end,
// where a reset carries an empty string and not an object. The last two calls hand over JSON of
// the caller's own, which must arrive unchanged, with no second wrapping in the function's name.
const PayloadRow kPayloads[] = {
    {"factoryGetVersion",
     [](Controler& c) {
         DeviceVersionInfo info;
         return c.factoryGetVersion(info, {"model"});
     },
     "{\n    \"factoryGetVersion\": {\n        \"typeList\": [\n            \"model\"\n        ]\n    "
     "}\n}\n"},
    {"factoryReset", [](Controler& c) { return c.factoryReset(); }, "{\n    \"factoryReset\": \"\"\n}\n"},
    {"factoryCmd", [](Controler& c) { return c.factoryCmd("null"); },
     "{\n    \"factoryCmd\": {\n        \"cmdList\": \"null\"\n    }\n}\n"},
    {"factorySetConfig",
     [](Controler& c) {
         return c.factorySetConfig(R"({"factorySetConfig":{"model":"TX4460dn","mac":"00:11"}})");
     },
     R"({"factorySetConfig":{"model":"TX4460dn","mac":"00:11"}})"},
    {"factoryInitPrintCount",
     [](Controler& c) { return c.factoryInitPrintCount(R"({"factoryInitPrintCount":{}})"); },
     R"({"factoryInitPrintCount":{}})"},
};

TEST(FactoryCallTest, SendsEachFunctionsPayloadAsThePrinterExpectsIt) {
    BoundPrinter bound;
    ASSERT_TRUE(bound.printer()->running());
    for (const PayloadRow& row : kPayloads) {
        SCOPED_TRACE(row.name);
        Controler* controler = Controler::instance();
        // Counted before the call, so that one request more proves that back() belongs to this row
        // and that nothing was sent twice.
        const size_t before = bound.standIn().factoryRequests().size();
        EXPECT_EQ(row.run(*controler), 0);
        const auto requests = bound.standIn().factoryRequests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& sent = requests.back();
        EXPECT_EQ(sent.functionName, row.name);
        EXPECT_EQ(sent.inputParam, row.inputParam);
        // Always marked as set, even empty.
        EXPECT_TRUE(sent.__isset.inputParam);
        EXPECT_TRUE(sent.__isset.inputParamData);
        EXPECT_TRUE(sent.inputParamData.empty());
        EXPECT_FALSE(sent.__isset.context);
    }
    // One link for every call: opened once, kept open.
    EXPECT_EQ(bound.standIn().connectorsMade(), 1);
}

TEST(FactoryCallTest, ABlockingLinkCarriesTheCallsToo) {
    // The TX8150dn group: the printer class interface, read and written by the socket's threads.
    BoundPrinter bound({}, true, "0501", "OZMIRA TX8150dn");
    // The space in the USB product string becomes a hyphen in the model name.
    EXPECT_EQ(DeviceLink::instance()->modelName(), "OZMIRA-TX8150dn");
    for (const PayloadRow& row : kPayloads) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(*Controler::instance()), 0);
    }
    // The printer was bound in this test, so its request list starts empty and the total must
    // equal the number of rows.
    EXPECT_EQ(bound.standIn().factoryRequests().size(), std::size(kPayloads));
    EXPECT_EQ(DeviceLink::instance()->interfaceClass(), 7);
}

TEST(FactoryCallTest, DeviceInformationFillsTheRecordAndThePrintersFields) {
    BoundPrinter bound;
    Controler* controler = Controler::instance();
    ReportLog log(controler, &Controler::GetDeviceInfoProgress);
    DeviceVersionInfo info;
    ASSERT_EQ(controler->factoryGetVersion(
                  info, {"firmware", "safeServices", "cpu", "kernel", "oneRom", "model", "device"}),
              0);
    // The first report marks the start and the second the end. Success ends with -1, -1, 0; in the
    // failure rows below, the last number is the printer's own code, or -1 when no answer came.
    EXPECT_EQ(log.reports(), (std::vector<Report>{{0, 0, 0}, {-1, -1, 0}}));
    EXPECT_FALSE(info.model.isEmpty());
    EXPECT_EQ(controler->deviceModel(), info.model);
    EXPECT_EQ(controler->deviceVersionInfo().cpu, info.cpu);
}

// What one call must give when the printer answers with printerCode: the reports, the return
// value, and whether linkFail fires once or not at all.
struct CodeRow {
    const char* name;
    int printerCode;
    Run run;
    std::vector<Report> reports; // of the operation's own signal
    int result;
    bool linkFail;
};

// A printer's error code is an error wherever it comes; the print-count reset keeps its own
// mapping (5 gives 10, anything else 0).
TEST(FactoryCallTest, ReportsThePrintersErrorCodesAsFailures) {
    const auto deviceInfo = [](Controler& c) {
        DeviceVersionInfo info;
        return c.factoryGetVersion(info, {"model"});
    };
    // Code 3 ends in -6 and returns 8, code 5 ends in -5 and returns 7. The reset differs: code 3
    // gives -4, returns 5 and is the one row that fires linkFail. The print-count calls send no
    // reports and return 8 for code 3 and 10 for code 5.
    const CodeRow rows[] = {
        {"getVersion 3", 3, deviceInfo, {{0, 0, 0}, {-6, -6, 3}}, 8, false},
        {"getVersion 5", 5, deviceInfo, {{0, 0, 0}, {-5, -5, 5}}, 7, false},
        {"reset 3", 3, [](Controler& c) { return c.factoryReset(); }, {{0, 0, 0}, {-4, -4, 3}}, 5, true},
        {"cmd 5", 5, [](Controler& c) { return c.factoryCmd("null"); }, {{0, 0, 0}, {-5, -5, 5}}, 7, false},
        {"cmd 3", 3, [](Controler& c) { return c.factoryCmd("null"); }, {{0, 0, 0}, {-6, -6, 3}}, 8, false},
        {"setConfig 3",
         3,
         [](Controler& c) { return c.factorySetConfig("{}"); },
         {{0, 0, 0}, {-6, -6, 3}},
         8,
         false},
        {"setConfig 5",
         5,
         [](Controler& c) { return c.factorySetConfig("{}"); },
         {{0, 0, 0}, {-5, -5, 5}},
         7,
         false},
        // A refusal is no reset.
        {"initPrintCount 3", 3, [](Controler& c) { return c.factoryInitPrintCount("{}"); }, {}, 8, false},
        {"initPrintCount 5", 5, [](Controler& c) { return c.factoryInitPrintCount("{}"); }, {}, 10, false},
    };
    // The answer rule is given when the printer is bound, so each code gets a printer of its own
    // and the other code's rows are skipped. That one rule has to serve five rows for code 3 and
    // four for code 5.
    for (int code : {3, 5}) {
        BoundPrinter bound({R"({"method":"factoryFunction","action":"result","code":)" +
                            std::to_string(code) + R"(,"times":-1})"});
        for (const CodeRow& row : rows) {
            if (row.printerCode != code) {
                continue;
            }
            SCOPED_TRACE(row.name);
            Controler* controler = Controler::instance();
            // All four progress signals are watched for each row and their reports joined. A
            // second operation's signal would make the list too long and fail the row, and the
            // print-count rows need all four silent. The joined list does not tell which signal
            // carried a report.
            std::vector<std::unique_ptr<ReportLog>> logs;
            logs.push_back(std::make_unique<ReportLog>(controler, &Controler::GetDeviceInfoProgress));
            logs.push_back(std::make_unique<ReportLog>(controler, &Controler::RestProgress));
            logs.push_back(std::make_unique<ReportLog>(controler, &Controler::ExcuteCmdProgress));
            logs.push_back(std::make_unique<ReportLog>(controler, &Controler::ExcuteSetConfigProgress));
            QSignalSpy linkFail(controler, &Controler::linkFail);
            EXPECT_EQ(row.run(*controler), row.result);
            std::vector<Report> reports;
            for (const auto& log : logs) {
                const auto some = log->reports();
                reports.insert(reports.end(), some.begin(), some.end());
            }
            EXPECT_EQ(reports, row.reports);
            EXPECT_EQ(linkFail.count(), row.linkFail ? 1 : 0);
        }
    }
}

TEST(FactoryCallTest, ACallThatCannotReachThePrinterFailsAndDropsTheLink) {
    BoundPrinter bound({}, false); // the stand-in's port has no printer behind it
    Controler* controler = Controler::instance();
    ReportLog log(controler, &Controler::GetDeviceInfoProgress);
    // Listening before the version call as well, so the exact list below also shows that the
    // version call reports nothing on the reset's signal.
    ReportLog reset(controler, &Controler::RestProgress);
    DeviceVersionInfo info;
    EXPECT_EQ(controler->factoryGetVersion(info, {"model"}), 5);
    EXPECT_EQ(log.reports(), (std::vector<Report>{{0, 0, 0}, {-3, -3, -1}}));
    // The failed call has reset the link's connectors, so the reset below starts without a chain.
    EXPECT_TRUE(DeviceLink::instance()->connectorKeys().isEmpty());
    // Made after the version call on purpose: the count covers the reset alone.
    QSignalSpy linkFail(controler, &Controler::linkFail);
    // The result and the -4 are the same as for a reset refused with code 3; only the last number,
    // -1 instead of 3, tells that no answer came.
    EXPECT_EQ(controler->factoryReset(), 5);
    EXPECT_EQ(reset.reports(), (std::vector<Report>{{0, 0, 0}, {-4, -4, -1}}));
    EXPECT_EQ(linkFail.count(), 1);
}

TEST(FactoryCallTest, ServerVersionComesFromTheSystemService) {
    BoundPrinter bound;
    Controler* controler = Controler::instance();
    ReportLog log(controler, &Controler::GetServerVersionProgress);
    DeviceVersionInfo info;
    ASSERT_EQ(controler->getServerVersion(info), 0);
    // The version is read from the device link, where the call leaves it, and not from the record
    // passed in.
    EXPECT_EQ(DeviceLink::instance()->serverVersion(), QString("server-2.4.0-1"));
    EXPECT_EQ(log.reports(), (std::vector<Report>{{0, 0, 0}, {-1, -1, 0}}));
}

} // namespace

namespace {

TEST(StandInTest, TheProgramTakesAStandInPrinterOnThisComputerOnly) {
    const struct {
        const char* value;
        bool taken;
    } rows[] = {{"127.0.0.93:9100", true}, {"192.0.2.1:9100", false}, {"127.0.0.93", false}, {"", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        DeviceLink::setUsbAccess(nullptr);
        qputenv("QUINTREL_USB_STANDIN", row.value);
        installStandInUsbAccessFromEnvironment();
        EXPECT_EQ(dynamic_cast<StandInUsbAccess*>(DeviceLink::usbAccess().get()) != nullptr, row.taken);
    }
    // The variable and the USB access belong to the whole process, so both are put back for the
    // tests that run after this one.
    qunsetenv("QUINTREL_USB_STANDIN");
    DeviceLink::setUsbAccess(nullptr);
}

} // namespace
