// The network tab against printer-sim: what it shows of the printer's settings and options, what
// it writes, and what stops a write.

#include "PageTestSupport.h"

#include "FacadeCall.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "NetconfigDialog.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "SystemFacade.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// The port is a JSON number here and SNMP the text "On", while the page writes the port as a
// string and SNMP as a boolean. The type found afterwards therefore tells whether a value was
// written by the page or is still the scenario's.
const char* const kScenario = R"({"state": {
    "network": {"ip": "192.168.3.20", "mask": "255.255.255.0", "gateway": "192.168.3.1"},
    "options": {"PortCtl/printPort": 9100, "Snmp/snmpV1V2": "On"}}})";

// Picks the line edit whose direct parent is printPortwidget, which passes over line edits
// elsewhere in the dialog. The result is null if there is none, and the callers do not check for
// that.
QLineEdit* portEdit(NetconfigDialog& dialog) {
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        if (edit->parentWidget() == child<QWidget>(&dialog, "printPortwidget")) {
            return edit;
        }
    }
    return nullptr;
}

// Finds the button by its visible caption, "开" for on and "关" for off. The first match wins, so
// another radio button in this dialog with the same caption would make the lookup ambiguous.
QRadioButton* snmpButton(NetconfigDialog& dialog, const QString& text) {
    for (QRadioButton* button : dialog.findChildren<QRadioButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// What the printer holds now, as a new login reads it: its network settings and the two options.
QJsonObject printerValue(bool network) {
    // A successful save ends the login, so the read starts with a new one and takes the token from
    // the context only after that. Each call replaces the current login, also for a dialog that is
    // still open.
    EXPECT_TRUE(logInAgain());
    const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
    SystemFacade facade(context);
    std::string text;
    if (network) {
        EXPECT_EQ(facade.getNetworkConfig(context->token(), text), 0);
    } else {
        // Both options are asked for in one call and come back as one JSON object keyed by the
        // option names.
        EXPECT_EQ(facade.getOption(context->token(),
                                   {QStringLiteral("PortCtl/printPort"), QStringLiteral("Snmp/snmpV1V2")},
                                   text),
                  0);
    }
    // Text that is not a JSON object becomes an empty one, so a bad answer shows up as a failed
    // comparison in the caller.
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class NetconfigDialogTest : public PageTest {
protected:
    // The protocol version is set before the test body runs, so that it is in place for each login
    // made there.
    void SetUp() override { protocolVersion = QLatin1String(kProtocolVersion2); }
    // The context lives as long as the application, not the test. Compatibility mode, which one
    // test turns on, and the raw port flag are cleared here so that the next test does not start
    // with them.
    void TearDown() override {
        const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
        context->setCompatibilityMode(false);
        context->setRawPortOpen(false);
        PageTest::TearDown();
    }

    // The page is read in two separate steps, the addresses first and then the print port with
    // SNMP. Either can fail without the other, which the fault tests rely on.
    void load(NetconfigDialog& dialog) {
        dialog.loadNetworkConfig();
        dialog.loadPrintPortConfig();
    }

    // The printer at 192.168.3.20 with print port 9100 and SNMP on, and the faults.
    static std::string withFaults(const char* faults) {
        // The options are held here in the types the page writes, a string and a boolean. A value
        // left alone and a value put back then compare equal, and the tests need one expected form
        // for both. The faults argument is a raw JSON array.
        return std::string(R"({"state": {
            "network": {"ip": "192.168.3.20", "mask": "255.255.255.0", "gateway": "192.168.3.1"},
            "options": {"PortCtl/printPort": "9100", "Snmp/snmpV1V2": true}}, "faults": )") +
               faults + "}";
    }

    // Sets the three fields directly, so a test can also enter what the save must refuse, such as
    // an empty gateway.
    void setAddresses(NetconfigDialog& dialog, const char* address, const char* mask, const char* gateway) {
        child<IpAddrEdit>(&dialog, "widgetIP")->setText(QLatin1String(address));
        child<IpAddrEdit>(&dialog, "widgetMask")->setText(QLatin1String(mask));
        child<IpAddrEdit>(&dialog, "widgetNetway")->setText(QLatin1String(gateway));
    }
};

// A whole save that succeeds: the question, the option write, the network write, one information
// box and then the logout. What the printer holds is read back under a new login.
TEST_F(NetconfigDialogTest, ShowsThePrinterSettingsAndWritesThemBackBeforeTheLoginEnds) {
    SimulatedPrinter printer({}, kScenario);
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
    BoxRecorder boxes;
    NetconfigDialog dialog;
    load(dialog);
    // A load that succeeds is silent, so the two boxes counted after the click both belong to the
    // save.
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(child<IpAddrEdit>(&dialog, "widgetIP")->text(), QStringLiteral("192.168.3.20"));
    EXPECT_EQ(child<IpAddrEdit>(&dialog, "widgetNetway")->text(), QStringLiteral("192.168.3.1"));
    EXPECT_EQ(portEdit(dialog)->text(), QStringLiteral("9100"));
    EXPECT_TRUE(snmpButton(dialog, "开")->isChecked());
    saveScreenshot(&dialog, QStringLiteral("network-dialog"));

    setAddresses(dialog, "192.168.3.21", "255.255.255.0", "192.168.3.1");
    portEdit(dialog)->setText(QStringLiteral("9200"));
    snmpButton(dialog, "关")->setChecked(true);
    // The spy has to exist before the click, since the logout comes during the save and is counted
    // as soon as the click returns.
    QSignalSpy logouts(SetwrightApp::instance(), &SetwrightApp::logout);
    child<QPushButton>(&dialog, "pushButtonOk")->click();
    ASSERT_EQ(boxes.boxes().size(), 2u) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("确认网络配置？"));
    EXPECT_EQ(boxes.boxes()[1].title, QStringLiteral("网络配置"));
    EXPECT_EQ(boxes.boxes()[1].icon, QMessageBox::Information);
    EXPECT_EQ(logouts.count(), 1);
    EXPECT_EQ(printerValue(true).value("ip").toString(), QStringLiteral("192.168.3.21"));
    const QJsonObject options = printerValue(false);
    // The scenario held the number 9100 and "On"; the string "9200" and the boolean false show
    // that both options were written by this save.
    EXPECT_EQ(options.value("PortCtl/printPort"), QJsonValue(QStringLiteral("9200")));
    EXPECT_EQ(options.value("Snmp/snmpV1V2"), QJsonValue(false));
}

// One dialog and one printer serve all the cases, so a refused save must leave the form usable for
// the next try. The printer's call list at the end covers the four refusals and the declined
// question together.
TEST_F(NetconfigDialogTest, TheFormIsCheckedAndTheQuestionAnsweredBeforeAnyWrite) {
    SimulatedPrinter printer({}, kScenario);
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
    NetconfigDialog dialog;
    load(dialog);
    struct Case {
        const char* address;
        const char* mask;
        const char* gateway;
        const char* port;
        const char* message;
    };
    const Case cases[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.10", "9100", "更改后的IP地址不能与网关地址相同。"},
        {"192.168.1.10", "255.0.255.0", "192.168.1.1", "9100", "子网掩码必须是相邻的。"},
        {"192.168.1.10", "255.255.255.0", "", "9100", "请输入格式正确的默认网关"},
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", "", "打印机端口为空！"},
    };
    for (const Case& entry : cases) {
        // A new recorder for each case starts the count at zero. Exactly one warning means that
        // the form was refused before the question was asked.
        BoxRecorder boxes;
        setAddresses(dialog, entry.address, entry.mask, entry.gateway);
        portEdit(dialog)->setText(QLatin1String(entry.port));
        child<QPushButton>(&dialog, "pushButtonOk")->click();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes.boxes()[0].text, QString::fromUtf8(entry.message));
    }
    {
        // "否" ends it.
        qv::ScopedMessageBoxHandler no([](const qv::MessageBoxRequest&) { return 1; });
        // These values pass the form check, so the answer to the question is the one thing left
        // that can stop the write.
        setAddresses(dialog, "192.168.3.22", "255.255.255.0", "192.168.3.1");
        portEdit(dialog)->setText(QStringLiteral("9100"));
        child<QPushButton>(&dialog, "pushButtonOk")->click();
    }
    EXPECT_TRUE(printer.process().calls("setOption").empty());
    EXPECT_TRUE(printer.process().calls("setNetworkConfig").empty());
}

// The printer's own values pass no validator: a print port or an address outside its form is shown
// as the printer holds it, marked, and refused by the save with the field named; one in its form goes
// back exactly as shown.
TEST_F(NetconfigDialogTest, PrinterValuesOutsideTheirFormsAreShownAndNeverWrittenBack) {
    struct Case {
        const char* port; // as JSON
        const char* shown;
        bool taken;
    };
    // The rows cover the limits and the spellings. 1 and 65535 are taken, 0 and 99999 are not.
    // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits. A leading space, leading zeros,
    // a fraction and full-width digits are refused although a lenient parser might read a port out
    // of them; the escaped bytes are those full-width digits in UTF-8.
    const Case ports[] = {
        {"0", "0", false},
        {"99999", "99999", false},
        {R"("80abc")", "80abc", false},
        {R"(" 9100")", " 9100", false},
        {"-5", "-5", false},
        {R"("0009100")", "0009100", false},
        {"4294967297", "4294967297", false},
        {"9100.5", "9100.5", false},
        {R"("９１００")", "\xEF\xBC\x99\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x90", false},
        {"9100", "9100", true},
        {R"("9100")", "9100", true},
        {"1", "1", true},
        {R"("65535")", "65535", true},
    };
    for (const Case& c : ports) {
        SCOPED_TRACE(c.port);
        // c.port goes in as raw JSON, so a row without inner quotes gives the printer a number and
        // a row with them a string.
        SimulatedPrinter printer({}, std::string(R"({"state": {
            "network": {"ip": "192.168.3.20", "mask": "255.255.255.0", "gateway": "192.168.3.1"},
            "options": {"PortCtl/printPort": )") +
                                         c.port + R"(, "Snmp/snmpV1V2": "On"}}})");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
        BoxRecorder boxes;
        NetconfigDialog dialog;
        load(dialog);
        ASSERT_EQ(portEdit(dialog)->text().toStdString(), c.shown);
        // The colour is checked before the click: a value that the save will refuse is marked red
        // as soon as it is loaded.
        EXPECT_EQ(portEdit(dialog)->palette().color(QPalette::Text),
                  c.taken ? QColor(Qt::black) : QColor(Qt::red));
        // Nothing is edited first, so the save is tried with exactly what the printer supplied.
        // The addresses are valid in every row, which leaves the port to decide.
        child<QPushButton>(&dialog, "pushButtonOk")->click();
        if (c.taken) {
            // Two boxes are the question and the result; a refused port gives a single box and no
            // question.
            ASSERT_EQ(boxes.boxes().size(), 2u) << boxes.texts().join('|').toStdString();
            EXPECT_EQ(printer.process().calls("setOption").size(), 1u);
            // The port comes back as a string even where the scenario held a number, so the row
            // with 1 ends as "1".
            EXPECT_EQ(printerValue(false).value("PortCtl/printPort"), QJsonValue(QString::fromUtf8(c.shown)));
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text.toStdString(), std::string("打印机端口无效(1-65535):") + c.shown);
            EXPECT_TRUE(printer.process().calls("setOption").empty());
            EXPECT_TRUE(printer.process().calls("setNetworkConfig").empty());
        }
        // The next round starts another printer, so the connectors to this one are dropped while
        // it still exists.
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }

    struct AddressCase {
        const char* network;
        const char* message;
    };
    const AddressCase addresses[] = {
        {R"("ip": "192.168.003.20", "mask": "255.255.255.0", "gateway": "192.168.3.1")",
         "请输入格式正确的IP地址。"},
        {R"("ip": "+192.168.3.20", "mask": "255.255.255.0", "gateway": "192.168.3.1")",
         "请输入格式正确的IP地址。"},
        {R"("ip": "192.168.3.20", "mask": "255.255.255.00", "gateway": "192.168.3.1")",
         "请输入格式正确的子网掩码。"},
        {R"("ip": "192.168.3.20", "mask": "255.255.255.0", "gateway": " 192.168.3.1")",
         "请输入格式正确的默认网关"},
        {R"("ip": "192.168.3.20", "mask": "255.255.255.0", "gateway": 3232236289)",
         "请输入格式正确的默认网关"},
    };
    for (const AddressCase& c : addresses) {
        SCOPED_TRACE(c.network);
        SimulatedPrinter printer({},
                                 std::string(R"({"state": {"network": {)") + c.network +
                                     R"(}, "options": {"PortCtl/printPort": 9100, "Snmp/snmpV1V2": "On"}}})");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
        BoxRecorder boxes;
        NetconfigDialog dialog;
        load(dialog);
        // The fields are saved as loaded; setting them here would replace the very values under
        // test.
        child<QPushButton>(&dialog, "pushButtonOk")->click();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), c.message);
        EXPECT_TRUE(printer.process().calls("setOption").empty());
        EXPECT_TRUE(printer.process().calls("setNetworkConfig").empty());
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

// The save writes the options before the network settings. When the option write is refused with
// code 5 the save stops there, so the new address is not sent and the printer keeps 192.168.3.20.
TEST_F(NetconfigDialogTest, AFailedPortWriteKeepsTheNetworkSettings) {
    SimulatedPrinter printer({}, R"({"state": {"network": {"ip": "192.168.3.20", "mask": "255.255.255.0",
        "gateway": "192.168.3.1"}}, "faults": [{"method": "setOption", "action": "result", "code": 5}]})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
    BoxRecorder boxes;
    NetconfigDialog dialog;
    load(dialog);
    setAddresses(dialog, "192.168.3.21", "255.255.255.0", "192.168.3.1");
    portEdit(dialog)->setText(QStringLiteral("9100"));
    child<QPushButton>(&dialog, "pushButtonOk")->click();
    ASSERT_EQ(boxes.boxes().size(), 2u);
    // The title names the step that failed, here the print port and not the network settings.
    EXPECT_EQ(boxes.boxes()[1].title, QStringLiteral("设置打印端口"));
    EXPECT_TRUE(printer.process().calls("setNetworkConfig").empty());
    EXPECT_EQ(printerValue(true).value("ip").toString(), QStringLiteral("192.168.3.20"));
}

// Both blocks use the same printer, so its call list runs on from the first to the second: no
// option write in the first block, then exactly one in all after the second.
TEST_F(NetconfigDialogTest, ThePrintServiceBlockFollowsTheVersionsAndThePrintMode) {
    SimulatedPrinter printer({}, kScenario);
    ASSERT_TRUE(printer.running());
    {
        // Older firmware: the network settings only.
        ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.8.9"));
        BoxRecorder boxes;
        NetconfigDialog dialog;
        dialog.loadNetworkConfig();
        // isHidden reports whether the widget itself was hidden. The dialog is not shown in this
        // test, so isVisible would be false for each widget and prove nothing.
        EXPECT_TRUE(child<QLabel>(&dialog, "label_net_print")->isHidden());
        EXPECT_TRUE(portEdit(dialog)->isHidden());
        EXPECT_TRUE(snmpButton(dialog, "开")->isHidden());
        setAddresses(dialog, "192.168.3.21", "255.255.255.0", "192.168.3.1");
        child<QPushButton>(&dialog, "pushButtonOk")->click();
        EXPECT_TRUE(printer.process().calls("setOption").empty());
        EXPECT_EQ(printer.process().calls("setNetworkConfig").size(), 1u);
    }
    {
        // Compatibility mode: SNMP alone.
        ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
        // The mode is set after the login and before the dialog loads, so that the load already
        // sees it.
        SetwrightApp::instance()->loginContext()->setCompatibilityMode(true);
        BoxRecorder boxes;
        NetconfigDialog dialog;
        load(dialog);
        EXPECT_TRUE(portEdit(dialog)->isHidden());
        EXPECT_TRUE(portEdit(dialog)->text().isEmpty());
        EXPECT_FALSE(snmpButton(dialog, "开")->isHidden());
        setAddresses(dialog, "192.168.3.22", "255.255.255.0", "192.168.3.1");
        child<QPushButton>(&dialog, "pushButtonOk")->click();
        ASSERT_EQ(printer.process().calls("setOption").size(), 1u);
        // The port is still the scenario's JSON number. Had the save sent the port along with
        // SNMP, it would now be a string.
        EXPECT_EQ(printerValue(false).value("PortCtl/printPort"), QJsonValue(9100));
    }
}

// Every read and every write of the page refused, stalled or cut in turn: a setting that was not read
// is neither shown nor sent, a save whose network write fails leaves the print port and SNMP as they
// were, and the one message says what the printer holds.
TEST_F(NetconfigDialogTest, AFailedReadOrWriteLeavesThePrinterAsItWasAndSaysWhatItHolds) {
    // One row is one fault, what the printer must hold after the save, and what the last box must
    // say. The expected values are the printer's and not the page's, which the next test covers.
    struct Case {
        const char* name;
        const char* faults;
        // What the printer holds afterwards; the user asks for 192.168.3.21, port 9200, SNMP off.
        const char* ip;
        const char* port;
        bool snmp;
        // Whether the page offers the print port and SNMP to the save (they were read).
        bool offered;
        // Parts of the last box's text, separated by "|"; its title.
        const char* told;
        const char* title;
        // The call that stalls, which the printer carries out once its wait is over, and how many
        // calls of its method the printer has seen by then.
        const char* stalled;
        size_t stalledCalls;
    };
    // A save writes port and SNMP, then the network settings, and if those fail writes the old
    // port and SNMP back. "after": 1 lets the first setOption through and hits that undo: refused,
    // the printer keeps 9200 and off; stalled, it returns to 9100 and on once the wait is over. A
    // closed call is not carried out, a stalled one is carried out late, so the stalled option
    // write ends at 9200 while the address stays as it was.
    const Case cases[] = {
        {"port and SNMP read refused", R"([{"method": "getOption", "action": "result", "code": 5}])",
         "192.168.3.21", "9100", true, false, "", "网络配置", nullptr, 0},
        {"port and SNMP read stalled", R"([{"method": "getOption", "action": "stall", "seconds": 2.5}])",
         "192.168.3.21", "9100", true, false, "", "网络配置", nullptr, 0},
        {"address read refused", R"([{"method": "getNetworkConfig", "action": "result", "code": 5}])",
         "192.168.3.20", "9100", true, true, "", "网络配置", nullptr, 0},
        {"option write refused", R"([{"method": "setOption", "action": "result", "code": 5}])",
         "192.168.3.20", "9100", true, true, "", "设置打印端口", nullptr, 0},
        {"option write stalled", R"([{"method": "setOption", "action": "stall", "seconds": 2.5}])",
         "192.168.3.20", "9200", false, true, "无法确定设置是否已生效", "设置打印端口", "setOption", 1},
        {"option write cut", R"([{"method": "setOption", "action": "close"}])", "192.168.3.20", "9100", true,
         true, "无法确定设置是否已生效", "设置打印端口", nullptr, 0},
        {"network write refused", R"([{"method": "setNetworkConfig", "action": "result", "code": 22002}])",
         "192.168.3.20", "9100", true, true, "网络设置未生效：|SNMP协议、打印端口号已恢复为原来的设置",
         "网络配置", nullptr, 0},
        {"network write stalled", R"([{"method": "setNetworkConfig", "action": "stall", "seconds": 2.5}])",
         "192.168.3.21", "9100", true, true,
         "无法确定是否已生效（打印机可能仍会应用）。\nSNMP协议、打印端口号已恢复", "网络配置",
         "setNetworkConfig", 1},
        {"network write cut", R"([{"method": "setNetworkConfig", "action": "close"}])", "192.168.3.20",
         "9100", true, true, "SNMP协议、打印端口号已恢复为原来的设置", "网络配置", nullptr, 0},
        {"network write refused, undo refused",
         R"([{"method": "setNetworkConfig", "action": "result", "code": 22002},
             {"method": "setOption", "action": "result", "code": 5, "after": 1}])",
         "192.168.3.20", "9200", false, true, "网络设置未生效：|SNMP协议、打印端口号的更改已生效，未能恢复原设置",
         "网络配置", nullptr, 0},
        {"network write refused, undo stalled",
         R"([{"method": "setNetworkConfig", "action": "result", "code": 22002},
             {"method": "setOption", "action": "stall", "seconds": 2.5, "after": 1}])",
         "192.168.3.20", "9100", true, true, "恢复原设置时未收到打印机的应答", "网络配置", "setOption", 2},
    };
    // One second is shorter than the 2.5 seconds of a stall, so the page gives up first and the
    // printer acts afterwards.
    qv::setCallDeadlineSeconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPrinter printer({}, withFaults(c.faults));
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
        BoxRecorder boxes;
        NetconfigDialog dialog;
        load(dialog);
        // The user's click comes from the event loop, after the load's action.
        QTest::qWait(1);
        // Taken from what the page shows and not from the row, since it stands for what a user
        // could see and edit.
        const bool addressRead =
            child<IpAddrEdit>(&dialog, "widgetIP")->text() == QLatin1String("192.168.3.20");
        // A value not read is not shown: no port, no SNMP button checked, the fields disabled.
        EXPECT_EQ(portEdit(dialog)->isEnabled(), c.offered);
        EXPECT_EQ(snmpButton(dialog, "开")->isEnabled(), c.offered);
        EXPECT_EQ(portEdit(dialog)->text().isEmpty(), !c.offered);
        EXPECT_EQ(snmpButton(dialog, "开")->isChecked(), c.offered);
        EXPECT_FALSE(snmpButton(dialog, "关")->isChecked());
        // A failed read may already have shown a box during the load, so the save's boxes are
        // counted from here.
        const size_t loadBoxes = boxes.boxes().size();
        // Fields that were not read are left alone. Filling them in would give the save values
        // that the page did not get from the printer.
        if (addressRead) {
            setAddresses(dialog, "192.168.3.21", "255.255.255.0", "192.168.3.1");
        }
        if (c.offered) {
            portEdit(dialog)->setText(QStringLiteral("9200"));
            snmpButton(dialog, "关")->setChecked(true);
        }
        child<QPushButton>(&dialog, "pushButtonOk")->click();
        // With the options not read, the save sends the address alone, and the printer's own port
        // and SNMP stay as they were.
        if (!c.offered) {
            EXPECT_TRUE(printer.process().calls("setOption").empty());
        }
        if (!addressRead) {
            // Nothing that was not read goes out, and the page says the address was not read.
            ASSERT_EQ(boxes.boxes().size(), loadBoxes + 1);
            // The address was the part not read, and that stops the whole save: the port and SNMP,
            // though read and changed, are held back too.
            EXPECT_EQ(boxes.boxes().back().icon, QMessageBox::Warning);
            EXPECT_TRUE(boxes.boxes().back().text.contains(QStringLiteral("未能读取"))) << boxes.texts().join('|').toStdString();
            EXPECT_TRUE(printer.process().calls("setOption").empty());
            EXPECT_TRUE(printer.process().calls("setNetworkConfig").empty());
        } else {
            // The question, then one message.
            ASSERT_EQ(boxes.boxes().size(), loadBoxes + 2) << boxes.texts().join('|').toStdString();
            EXPECT_EQ(boxes.boxes().back().title, QString::fromUtf8(c.title));
            // An empty told splits into one empty part, which any text contains, so those rows
            // check the title alone.
            for (const QString& part : QString::fromUtf8(c.told).split(QLatin1Char('|'))) {
                EXPECT_TRUE(boxes.boxes().back().text.contains(part)) << boxes.boxes().back().text.toStdString();
            }
        }
        if (c.stalled != nullptr) {
            // The printer carries the stalled call out after the page has given up on it.
            const std::string method = c.stalled;
            const size_t calls = c.stalledCalls;
            // Reading earlier could find the old values. The count is 2 for the stalled undo
            // because the save's own setOption is the first call of that method.
            ASSERT_TRUE(waitFor(
                [&printer, method, calls] { return printer.process().calls(method).size() == calls; }));
        }
        const QJsonObject network = printerValue(true);
        const QJsonObject options = printerValue(false);
        EXPECT_EQ(network.value("ip").toString().toStdString(), c.ip);
        // Port and SNMP are compared with their types, which works for untouched and rewritten
        // values alike because withFaults starts them as a string and a boolean.
        EXPECT_EQ(options.value("PortCtl/printPort"), QJsonValue(QLatin1String(c.port)));
        EXPECT_EQ(options.value("Snmp/snmpV1V2"), QJsonValue(c.snmp));
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
    // The deadline is not tied to a dialog or a printer, so the one second set above is taken back
    // for the tests that follow.
    qv::setCallDeadlineSeconds(0);
}

// After a save that the printer refused, or that was put back, the page shows what the printer
// holds, or marks as not read what is not known; a second "确定" then sends only what it shows.
TEST_F(NetconfigDialogTest, AfterAFailedSaveThePageShowsWhatThePrinterHolds) {
    // Here the row holds what the page shows, with an empty text for a value marked as not read.
    // Where the page does show a value, the printer must hold the same.
    struct Case {
        const char* name;
        const char* faults;
        // What the page shows after the first save: the port ("" when not read), SNMP ("on", "off" or
        // "" when not read) and the address ("" when not read).
        const char* port;
        const char* snmp;
        const char* ip;
        // A call that stalls, which the printer carries out once its wait is over, and how many calls
        // of its method it has seen by then.
        const char* stalled;
        size_t stalledCalls;
    };
    // A refusal is a definite answer, so the page goes back to the known value; a cut or stalled
    // call leaves the outcome open, so the page blanks it. With the network write cut and the undo
    // done, port and SNMP are known and the address is not. With the undo refused, the first
    // option write stands, and the page shows 9200 and off.
    const Case cases[] = {
        {"option write refused", R"([{"method": "setOption", "action": "result", "code": 5}])", "9100", "on",
         "192.168.3.20", nullptr, 0},
        {"option write cut", R"([{"method": "setOption", "action": "close"}])", "", "", "192.168.3.20", nullptr,
         0},
        {"network write refused, port and SNMP put back",
         R"([{"method": "setNetworkConfig", "action": "result", "code": 22002}])", "9100", "on", "192.168.3.20",
         nullptr, 0},
        {"network write cut, port and SNMP put back", R"([{"method": "setNetworkConfig", "action": "close"}])",
         "9100", "on", "", nullptr, 0},
        {"network write stalled, port and SNMP put back",
         R"([{"method": "setNetworkConfig", "action": "stall", "seconds": 2.5}])", "9100", "on", "",
         "setNetworkConfig", 1},
        {"network write refused, undo refused",
         R"([{"method": "setNetworkConfig", "action": "result", "code": 22002},
             {"method": "setOption", "action": "result", "code": 5, "after": 1}])",
         "9200", "off", "192.168.3.20", nullptr, 0},
        {"network write refused, undo cut",
         R"([{"method": "setNetworkConfig", "action": "result", "code": 22002},
             {"method": "setOption", "action": "close", "after": 1}])",
         "", "", "192.168.3.20", nullptr, 0},
    };
    // Kept below the 2.5 second stall, so that the page has to decide what to show before the
    // printer has acted.
    qv::setCallDeadlineSeconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPrinter printer({}, withFaults(c.faults));
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
        BoxRecorder boxes;
        NetconfigDialog dialog;
        load(dialog);
        QTest::qWait(1);
        setAddresses(dialog, "192.168.3.21", "255.255.255.0", "192.168.3.1");
        portEdit(dialog)->setText(QStringLiteral("9200"));
        snmpButton(dialog, "关")->setChecked(true);
        child<QPushButton>(&dialog, "pushButtonOk")->click();
        ASSERT_EQ(boxes.boxes().size(), 2u) << boxes.texts().join('|').toStdString();
        EXPECT_EQ(boxes.boxes().back().icon, QMessageBox::Critical);

        // Port and SNMP travel in one call and are known or unknown together, so the port's text
        // stands for both.
        const bool portRead = *c.port != '\0';
        EXPECT_EQ(portEdit(dialog)->text(), QLatin1String(c.port));
        EXPECT_EQ(portEdit(dialog)->isEnabled(), portRead);
        EXPECT_EQ(snmpButton(dialog, "开")->isChecked(), std::string(c.snmp) == "on");
        EXPECT_EQ(snmpButton(dialog, "关")->isChecked(), std::string(c.snmp) == "off");
        EXPECT_EQ(child<QLabel>(&dialog, "label_snmp")->text().contains(QStringLiteral("未能读取")), !portRead);
        const bool ipRead = *c.ip != '\0';
        // An address that was not read shows as "...", the three dots between four empty parts.
        EXPECT_EQ(child<IpAddrEdit>(&dialog, "widgetIP")->text(),
                  ipRead ? QString::fromLatin1(c.ip) : QStringLiteral("..."));
        EXPECT_EQ(child<IpAddrEdit>(&dialog, "widgetIP")->isEnabled(), ipRead);
        EXPECT_EQ(child<QLabel>(&dialog, "label")->text().contains(QStringLiteral("未能读取")), !ipRead);
        // With everything read, 0 sets no lower limit on the result; otherwise at least one
        // caption has to carry the mark.
        EXPECT_GE(expectMarkedCaptionsShowWhole(&dialog), portRead && ipRead ? 0 : 1);

        if (c.stalled != nullptr) {
            const std::string method = c.stalled;
            const size_t calls = c.stalledCalls;
            // The late network write has to be over before the printer is read and before the
            // second save, or it could fall between the checks below.
            ASSERT_TRUE(waitFor(
                [&printer, method, calls] { return printer.process().calls(method).size() == calls; }));
        }
        // What the page shows of the options is what the printer holds.
        QTest::qWait(1);
        // This read logs in again, so the second save further down runs under a new login, with
        // the dialog still showing what the first save left.
        const QJsonObject held = printerValue(false);
        if (portRead) {
            EXPECT_EQ(held.value("PortCtl/printPort"), QJsonValue(QLatin1String(c.port)));
            EXPECT_EQ(held.value("Snmp/snmpV1V2"), QJsonValue(std::string(c.snmp) == "on"));
        }
        // After a cut or stalled network write the page makes no claim about the address, so there
        // is nothing to compare.
        if (ipRead) {
            EXPECT_EQ(printerValue(true).value("ip").toString(), QLatin1String(c.ip));
        }

        // A second "确定" as the page stands sends only what it shows: with the address not read, nothing.
        const size_t optionWrites = printer.process().calls("setOption").size();
        // The first save has already written, so the counts are taken as a base and not expected
        // to be zero.
        const size_t networkWrites = printer.process().calls("setNetworkConfig").size();
        // Drops the two boxes of the first save, so that the list compared below holds the second
        // one's alone.
        boxes.clear();
        child<QPushButton>(&dialog, "pushButtonOk")->click();
        // An unknown address blocks the save at once: one message, no question, and no write of
        // either kind, even where port and SNMP are known.
        if (!ipRead) {
            EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral(
                                         "未能读取打印机的网络设置，无法保存；再次进入此页时将重新读取。")});
            EXPECT_EQ(printer.process().calls("setOption").size(), optionWrites);
            EXPECT_EQ(printer.process().calls("setNetworkConfig").size(), networkWrites);
        } else if (portRead) {
            // Whether or not the second save gets through, the options must end as the page showed
            // them. In the row with the refused undo that is 9200 and off, so a page still showing
            // the old 9100 would be caught here.
            QTest::qWait(1);
            const QJsonObject after = printerValue(false);
            EXPECT_EQ(after.value("PortCtl/printPort"), QJsonValue(QLatin1String(c.port)));
            EXPECT_EQ(after.value("Snmp/snmpV1V2"), QJsonValue(std::string(c.snmp) == "on"));
        }
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
    // Takes the short deadline back, as at the end of the test above.
    qv::setCallDeadlineSeconds(0);
}

} // namespace
