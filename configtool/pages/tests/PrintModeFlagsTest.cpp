// The session's print-mode flags in the main window against printer-sim: the network page and the
// printer information page read them by one rule, whichever of the two is visited first.

#include "PageTestSupport.h"

#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "ProgramPages.h"
#include "SetwrightApp.h"
#include "SystemFacade.h"
#include "cManage.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

class PrintModeFlagsTest : public PageTest {
protected:
    // The program's own pages, before the main window is made.
    static void SetUpTestSuite() { addProgramPages(); }

    void TearDown() override {
        closeSession(*SetwrightApp::instance());
        PageTest::TearDown();
    }

    // Whether the network page, once loaded, hides its print port row.
    static bool networkPageHidesThePort(cManage* window) {
        auto* address = window->findChild<IpAddrEdit*>(QStringLiteral("widgetIP"));
        address->setText(QString());
        showPage(window, QStringLiteral("网络配置"));
        EXPECT_TRUE(waitFor([address] { return address->text() != QLatin1String("..."); }));
        return window->findChild<QWidget*>(QStringLiteral("printPortwidget"))->isHidden();
    }

    // The mark the printer information page puts after the server version.
    static QString informationMark(cManage* window) {
        auto* info = window->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        info->setRowCount(0);
        showPage(window, QStringLiteral("打印机信息"));
        EXPECT_TRUE(waitFor([info] { return info->rowCount() >= 7; }));
        const QString version = SetwrightApp::instance()->loginContext()->serverVersion();
        const QString shown = info->rowCount() >= 7 ? info->item(3, 1)->text() : QString();
        EXPECT_TRUE(shown.startsWith(version)) << shown.toStdString();
        return shown.mid(version.size());
    }
};

TEST_F(PrintModeFlagsTest, BothPagesReadTheFirewallTableByOneRuleInEitherOrder) {
    struct Case {
        const char* rules;
        bool compatibility;
        const char* mark;
    };
    const Case cases[] = {
        // An inbound RAW rule on a port other than 9100, from any address or from one network.
        {R"([{"type": 1, "protocol": "RAW", "localPort": 9101, "remoteIp": "0.0.0.0/0"}])", false, "(T)"},
        {R"([{"type": 1, "protocol": "RAW", "localPort": 9101, "remoteIp": "10.0.0.0/8"}])", false, "(T)"},
        // A port given as a text reads as 0, which is not 9100.
        {R"([{"type": 1, "protocol": "RAW", "localPort": "9100", "remoteIp": "0.0.0.0/0"}])", false, "(T)"},
        // The plain print port, the protocol in small letters, an outbound rule: not open.
        {R"([{"type": 1, "protocol": "RAW", "localPort": 9100, "remoteIp": "0.0.0.0/0"}])", false, ""},
        {R"([{"type": 1, "protocol": "raw", "localPort": 9101, "remoteIp": "0.0.0.0/0"}])", false, ""},
        {R"([{"type": 2, "protocol": "RAW", "localPort": 9101, "remoteIp": "0.0.0.0/0"}])", false, ""},
        {R"([])", false, ""},
        // Compatibility mode alone hides the port too; the RAW port wins the mark.
        {R"([])", true, "(C)"},
        {R"([{"type": 1, "protocol": "RAW", "localPort": 9101, "remoteIp": "0.0.0.0/0"}])", true, "(T)"},
    };
    for (const Case& entry : cases) {
        for (const bool networkFirst : {true, false}) {
            SCOPED_TRACE(std::string(entry.rules) + (entry.compatibility ? " compatibility" : "") +
                         (networkFirst ? ", network page first" : ", information first"));
            SimulatedPrinter printer({}, std::string(R"({"state": {"tables": {"firewall": )") + entry.rules +
                                             R"(}, "options": {"CompatibilityMode": )" +
                                             (entry.compatibility ? "true" : "false") + "}}}");
            ASSERT_TRUE(printer.running());
            BoxRecorder boxes;
            cManage* window = logInToMainWindow(*SetwrightApp::instance(), printer);
            ASSERT_NE(window, nullptr);
            const bool hidden = *entry.mark != '\0';
            const auto network = [window, hidden] { EXPECT_EQ(networkPageHidesThePort(window), hidden); };
            const auto information = [window, &entry] {
                EXPECT_EQ(informationMark(window), QLatin1String(entry.mark));
            };
            // There, to the other page and back: nothing flips.
            if (networkFirst) {
                network();
                information();
                network();
            } else {
                information();
                network();
                information();
            }
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
            closeSession(*SetwrightApp::instance());
        }
    }
}

// A flag the window could not read decides nothing: the network page neither hides the print port
// nor shows or writes a value for it, and the information page marks the mode as not read.
TEST_F(PrintModeFlagsTest, FlagsThatCouldNotBeReadNeitherHideNorOfferThePrintPort) {
    struct Case {
        const char* name;
        const char* fault;
        bool informationMarked;
    };
    const Case cases[] = {
        // The first option read after the login is the compatibility mode's.
        {"compatibility mode read refused", R"({"method": "getOption", "action": "result", "code": 5})",
         false},
        {"firewall table read refused",
         R"({"method": "exportTableData", "action": "result", "code": 5, "times": -1})", true},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        SimulatedPrinter printer({}, std::string(R"({"state": {"tables": {"firewall": []},
            "network": {"ip": "192.168.3.20", "mask": "255.255.255.0", "gateway": "192.168.3.1"},
            "options": {"CompatibilityMode": true, "PortCtl/printPort": "9100", "Snmp/snmpV1V2": true}},
            "faults": [)") + entry.fault +
                                         "]}");
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        cManage* window = logInToMainWindow(*SetwrightApp::instance(), printer);
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(networkPageHidesThePort(window));
        auto* port = window->findChild<QWidget*>(QStringLiteral("printPortwidget"))->findChild<QLineEdit*>();
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(port->text().isEmpty());
        EXPECT_FALSE(port->isEnabled());
        EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("label_print_port"))
                        ->text()
                        .contains(QStringLiteral("未能读取")));
        if (entry.informationMarked) {
            EXPECT_EQ(informationMark(window), QStringLiteral("(打印模式未能读取)"));
            showPage(window, QStringLiteral("网络配置"));
            ASSERT_TRUE(
                waitFor([&printer] { return printer.process().calls("getNetworkConfig").size() == 2; }));
            QTest::qWait(50);
        }
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();

        // A save of the address sends SNMP as read, and no port.
        window->findChild<IpAddrEdit*>(QStringLiteral("widgetIP"))->setText(QStringLiteral("192.168.3.21"));
        window->findChild<QWidget*>(QStringLiteral("NetconfigDialog"))
            ->findChild<QPushButton*>(QStringLiteral("pushButtonOk"))
            ->click();
        ASSERT_EQ(printer.process().calls("setNetworkConfig").size(), 1u)
            << boxes.texts().join('|').toStdString();
        ASSERT_TRUE(logInAgain());
        const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
        SystemFacade facade(context);
        std::string text;
        ASSERT_EQ(facade.getOption(context->token(), {QStringLiteral("PortCtl/printPort")}, text), 0);
        EXPECT_EQ(
            QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value("PortCtl/printPort"),
            QJsonValue(QStringLiteral("9100")));
        ASSERT_EQ(printer.process().calls("setOption").size(), 1u);
        closeSession(*SetwrightApp::instance());
    }
}

} // namespace
