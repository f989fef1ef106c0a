// The firewall page and its rule dialog against printer-sim: loading, the default print rule, the
// upload round trip, the refusals of the dialog and the protocol lock.

#include "PageTestSupport.h"

#include "EditFirewallRuleDialog.h"
#include "FacadeCall.h"
#include "FirewallConfigWidget.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "SystemFacade.h"
#include "widgets/PushButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

namespace {

// The lookup goes by object name and gives null if the form's table is renamed, which row() and
// rowButton() do not check for.
QTableWidget* table(FirewallConfigWidget& page) {
    return page.findChild<QTableWidget*>(QStringLiteral("tableWidgetFairWall"));
}

// Reads the seven text columns; the buttons sit in the eighth, index 7. A cell without an item
// reads as an empty string, so the add-rule row comes back as seven empty texts.
QStringList row(FirewallConfigWidget& page, int index) {
    QStringList texts;
    for (int column = 0; column < 7; ++column) {
        const QTableWidgetItem* item = table(page)->item(index, column);
        texts.append(item ? item->text() : QString());
    }
    return texts;
}

// The button of a row's cell with this caption.
PushButton* rowButton(FirewallConfigWidget& page, int index, const QString& caption) {
    return cellButton(table(page), index, 7, caption);
}

// The printer's firewall table as the page would read it now.
FirewallRuleList printerRules() {
    // Asks the printer through a facade of its own instead of trusting the page, but parses with
    // the same FirewallRuleList. It needs a valid token in the login context, and its
    // exportTableData call is recorded by the simulated printer like the page's own. A failed read
    // is reported, and the test goes on.
    std::string tableData;
    SystemFacade facade(SetwrightApp::instance()->loginContext());
    EXPECT_EQ(
        facade.exportTableData(SetwrightApp::instance()->loginContext()->token(), "firewall", tableData), 0);
    FirewallRuleList rules;
    rules.addFromTable(QByteArray::fromStdString(tableData));
    return rules;
}

using FirewallPageTest = PageTest;

// Starts with one inbound TCP rule and one outbound RAW rule, and follows the default print rule
// from the table to the printer, back again, and then into the print filter.
TEST_F(FirewallPageTest, CompatibilityModeAddsThePrintRuleThatTheUploadKeepsOnThePrinter) {
    SimulatedPrinter printer({}, R"({"state": {"options": {"CompatibilityMode": "TRUE"},
        "tables": {"firewall": [{"name":"name1","type":1,"localIp":"0.0.0.0/0","localPort":80,"localPort0":515,
                                 "remoteIp":"10.0.0.0/8","remotePort":-1,"protocol":"TCP"},
                                {"name":"out","type":0,"localIp":"0.0.0.0/0","localPort":9100,
                                 "remoteIp":"0.0.0.0/0","remotePort":9100,"protocol":"RAW"}]}}})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    FirewallConfigWidget page;
    page.resetForLogin();
    // protocolVersion is a global, not a member of the page, so it is set here before the mode and
    // the rules are loaded.
    protocolVersion = QLatin1String(kProtocolVersion2);
    // The mode is loaded ahead of the rules, because it decides whether the table gets the default
    // print rule.
    page.loadCompatibilityMode();
    page.loadRules();
    EXPECT_TRUE(page.isCompatibilityMode());
    // Two rules from the printer, the default print rule and the add-rule row make four.
    ASSERT_EQ(table(page)->rowCount(), 4);
    EXPECT_EQ(row(page, 0), (QStringList{"name1", "TCP", "任何", "515/80", "10.0.0.0/8", "任何", "入站"}));
    // An outbound RAW rule on 9100 is no print rule: the default one follows the printer's rules.
    EXPECT_EQ(row(page, 2), (QStringList{"name2", "RAW", "任何", "9100", "任何", "任何", "入站"}));
    EXPECT_TRUE(row(page, 3).join(QString()).isEmpty());
    EXPECT_TRUE(rowButton(page, 3, "添加规则")->isEnabled());
    saveScreenshot(&page, QStringLiteral("firewall-page"));

    // This button uploads the whole table, so the default rule reaches the printer without the
    // user having edited anything.
    child<QPushButton>(&page, "pushButtonOk")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(boxes.boxes().back().title, QStringLiteral("防火墙配置"));
    EXPECT_EQ(boxes.boxes().back().icon, QMessageBox::Information);
    const std::vector<FirewallRule> stored = printerRules().rules();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].name(), QStringLiteral("name2"));
    EXPECT_EQ(stored[2].localPort(), QStringLiteral("9100"));
    // The names cross over here: localPort() holds the table's localPort, 80 in this rule, and
    // localPort1() holds its localPort0, 515.
    EXPECT_EQ(stored[0].localPort1(), QStringLiteral("515"));

    // Read again, the printer's print rule stands and no second default rule comes.
    page.loadRules();
    EXPECT_EQ(table(page)->rowCount(), 4);

    // On an older server the second port is neither shown nor sent.
    SetwrightApp::instance()->loginContext()->setServerVersion(QStringLiteral("server-2.3.9-1"));
    page.loadRules();
    // The printer still holds 515, but with server 2.3.9 the page shows 80 alone.
    EXPECT_EQ(row(page, 0).at(3), QStringLiteral("80"));

#ifdef QMVMON_PATH
    // The print filter reads the rules the page uploaded as a printer's COMPAT mode: a job passes
    // through to the queue's backend unchanged, and nothing but the mode check reaches the printer.
    QByteArray job;
    // The numbers 0 to 19999, one a line, make 108,890 bytes. That is more than the 64 KiB a Linux
    // pipe holds by default, so the job cannot pass in a single buffer.
    for (int i = 0; i < 20000; ++i) {
        job.append(QByteArray::number(i)).append('\n');
    }
    QProcess filter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DEVICE_URI"),
                       QStringLiteral("socket://%1:9100/").arg(printer.address()));
    environment.insert(QStringLiteral("PRINTER_MAKE_AND_MODEL"), QStringLiteral("Ozmira TX4460dn"));
    // No settings file: the filter speaks the system's own key, as printer-sim does.
    environment.insert(QStringLiteral("QMVMON_CONF"), QStringLiteral("/nonexistent/qmvmon.conf"));
    filter.setProcessEnvironment(environment);
    // The page's own calls are already on record, so the position is kept and just the calls added
    // by the filter are compared.
    const size_t callsBefore = printer.process().calls().size();
    // These are the arguments CUPS gives a filter: job id, user, title, copies and options. With
    // no file name as a sixth argument, the job is read from standard input.
    filter.start(QStringLiteral(QMVMON_PATH), {"7", "alice", "report", "1", "PageSize=A4"});
    ASSERT_TRUE(filter.waitForStarted());
    filter.write(job);
    // Closing the channel is what tells the filter that the job has ended. Left open, the filter
    // would go on waiting for input and the test would run into its 60 s limit.
    filter.closeWriteChannel();
    ASSERT_TRUE(filter.waitForFinished(60000));
    EXPECT_EQ(filter.exitCode(), 0) << filter.readAllStandardError().toStdString();
    // The comparison sits inside EXPECT_TRUE so that a mismatch does not print two jobs of 100 KB.
    EXPECT_TRUE(filter.readAllStandardOutput() == job) << "the job must reach the backend unchanged";
    std::vector<std::string> filterCalls;
    const auto calls = printer.process().calls();
    for (size_t i = callsBefore; i < calls.size(); ++i) {
        filterCalls.push_back(calls[i]["method"].asString());
    }
    // The list is compared whole: an extra call, such as a write to the printer, fails the test
    // just as a missing one does.
    EXPECT_EQ(filterCalls, (std::vector<std::string>{"getVersion", "login", "exportTableData"}));
#endif
}

// The compatibility mode read and the upload refused, stalled or cut in turn: a mode that was not
// read adds no print rule, rules that were not read are not uploaded, and an upload without an answer
// is told as one the printer may still carry out.
TEST_F(FirewallPageTest, AModeNotReadAddsNothingAndAnUploadWithoutAnswerIsToldAsSuch) {
    // Each case breaks one call. The page is then loaded and uploaded the same way, so the
    // differences in rows, stored rules and message come from that fault alone.
    struct Case {
        const char* name;
        const char* fault;
        // Rows of the table after the load (rules and the add-rule row), the rules the printer holds
        // at the end, and part of the last box's text.
        int rows;
        size_t stored;
        const char* told;
        bool importStalls;
    };
    // A refused mode read counts as no compatibility mode: two rules and the add-rule row, and the
    // upload works. A stalled one leaves the rules unread too, so just the add-rule row stands. A
    // stalled upload is still carried out later and stores all three rules, while a cut one is
    // not, and the printer keeps its two. The page cannot tell these last two apart, so both give
    // the same message.
    const Case cases[] = {
        {"mode read refused", R"({"method": "getOption", "action": "result", "code": 5})", 3, 2, "操作成功",
         false},
        {"mode read stalled", R"({"method": "getOption", "action": "stall", "seconds": 2.5})", 1, 2,
         "尚未读取成功", false},
        {"upload stalled", R"({"method": "importTableData", "action": "stall", "seconds": 2.5})", 4, 3,
         "打印机可能仍会应用", true},
        {"upload cut", R"({"method": "importTableData", "action": "close"})", 4, 2, "打印机可能仍会应用",
         false},
    };
    protocolVersion = QLatin1String(kProtocolVersion2);
    // With a deadline of 1 s, the stall of 2.5 s is sure to outlast the call, and the printer acts
    // after the page has given up.
    qv::setCallDeadlineSeconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPrinter printer({}, std::string(R"({"state": {"options": {"CompatibilityMode": true},
            "tables": {"firewall": [{"name":"name1","type":1,"localIp":"0.0.0.0/0","localPort":80,
                                     "remoteIp":"10.0.0.0/8","remotePort":-1,"protocol":"TCP"},
                                    {"name":"out","type":0,"localIp":"0.0.0.0/0","localPort":9100,
                                     "remoteIp":"0.0.0.0/0","remotePort":9100,"protocol":"RAW"}]}},
            "faults": [)") + c.fault + "]}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        FirewallConfigWidget page;
        // load() fetches the mode and the rules together, unlike the separate calls in the test
        // above.
        page.load();
        QTest::qWait(1);
        EXPECT_EQ(table(page)->rowCount(), c.rows);
        child<QPushButton>(&page, "pushButtonOk")->click();
        ASSERT_FALSE(boxes.boxes().empty());
        // The last box is the one from the upload; a failed load may have raised others before it.
        EXPECT_TRUE(boxes.boxes().back().text.contains(QString::fromUtf8(c.told)))
            << boxes.texts().join('|').toStdString();
        if (c.importStalls) {
            // The page has given up by now, but the printer is still stalling. Reading the rules
            // before it has recorded the upload would find the old two instead of three.
            ASSERT_TRUE(
                waitFor([&printer] { return printer.process().calls("importTableData").size() == 1; }));
        }
        // Read as a later action of the user's.
        QTest::qWait(1);
        EXPECT_EQ(printerRules().count(), static_cast<int>(c.stored));
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
    // The deadline is shared by the whole process, so the 1 s must not carry over into later
    // tests.
    qv::setCallDeadlineSeconds(0);
}

// Keeps the order of the rules, so comparing two lists also checks that no rule has moved.
QStringList ruleNames(const FirewallRuleList& rules) {
    QStringList names;
    for (const FirewallRule& rule : rules.rules()) {
        names.append(rule.name());
    }
    return names;
}

// An upload the printer refused leaves the table showing the printer's rules, not the edits it did
// not take; one without an answer leaves the table not read, and nothing to upload until it is.
TEST_F(FirewallPageTest, AFailedUploadLeavesTheTableShowingWhatThePrinterHolds) {
    struct Case {
        const char* name;
        const char* fault;
        // The rules the table shows afterwards (none when not read), and part of the box's text.
        QStringList shown;
        const char* told;
    };
    // After a refusal the page can show the printer's two rules again. After a cut it cannot know
    // what the printer holds, so the expected list is empty and the page counts as not read.
    const Case cases[] = {
        {"upload refused", R"({"method": "importTableData", "action": "result", "code": 5})",
         {"web", "mail"}, "规则未保存"},
        {"upload cut", R"({"method": "importTableData", "action": "close"})", {}, "无法确定设置是否已生效"},
    };
    protocolVersion = QLatin1String(kProtocolVersion2);
    qv::setCallDeadlineSeconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedPrinter printer({}, std::string(R"({"state": {"tables": {"firewall": [
            {"name":"web","type":1,"localIp":"0.0.0.0/0","localPort":80,"remoteIp":"0.0.0.0/0","remotePort":-1,
             "protocol":"TCP"},
            {"name":"mail","type":1,"localIp":"0.0.0.0/0","localPort":25,"remoteIp":"0.0.0.0/0","remotePort":-1,
             "protocol":"TCP"}]}}, "faults": [)") + c.fault + "]}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.9.0"));
        BoxRecorder boxes;
        FirewallConfigWidget page;
        page.load();
        QTest::qWait(1);
        ASSERT_EQ(ruleNames(page.rules()), (QStringList{"web", "mail"}));
        EXPECT_FALSE(child<QLabel>(&page, "label")->text().contains(QStringLiteral("未能读取")));

        // A new rule and a deleted one, neither of which the printer takes.
        onNextDialog([](QDialog* dialog) {
            // Runs while the click on "添加规则" below is still in progress. The handler has to be
            // registered first, because the dialog is modal and the click does not return until it
            // is closed.
            child<QLineEdit>(dialog, "lineEditRuleName")->setText(QStringLiteral("new"));
            child<QComboBox>(dialog, "comboBoxAction")->setCurrentIndex(1);
            child<QLineEdit>(dialog, "lineEditLocalPort_0")->setText(QStringLiteral("8443"));
            child<QLineEdit>(dialog, "lineEditLocalPort_1")->setText(QStringLiteral("443"));
            child<QPushButton>(dialog, "pushButton")->click();
        });
        // Rows 0 and 1 hold "web" and "mail", so the add-rule button is in row 2. The new rule is
        // appended, and deleting row 0 then leaves "mail" and "new".
        rowButton(page, 2, "添加规则")->click();
        rowButton(page, 0, "删除")->click();
        ASSERT_EQ(ruleNames(page.rules()), (QStringList{"mail", "new"}));
        // The question about the deletion was recorded too. Without this, the count of one box
        // after the upload would be off.
        boxes.clear();
        child<QPushButton>(&page, "pushButtonOk")->click();
        ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
        EXPECT_TRUE(boxes.boxes()[0].text.contains(QString::fromUtf8(c.told))) << boxes.texts()[0].toStdString();

        // Neither the added rule nor the deletion may survive in the page: what it shows is either
        // the printer's list or nothing.
        EXPECT_EQ(ruleNames(page.rules()), c.shown);
        ASSERT_EQ(table(page)->rowCount(), c.shown.size() + 1);
        for (int i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(row(page, i).at(0), c.shown.at(i));
        }
        EXPECT_EQ(child<QLabel>(&page, "label")->text().contains(QStringLiteral("未能读取")), c.shown.isEmpty());
        // The helper returns how many marked captions it found: one while the page is marked as
        // not read, none otherwise. The braces turn the bool into that number.
        EXPECT_EQ(expectMarkedCaptionsShowWhole(&page), int{c.shown.isEmpty()});
        // Read as a later action of the user's.
        QTest::qWait(1);
        EXPECT_EQ(ruleNames(printerRules()), (QStringList{"web", "mail"}));

        // A second "确定" sends what the table shows, or nothing while it is not read.
        boxes.clear();
        child<QPushButton>(&page, "pushButtonOk")->click();
        // After the refusal the table is loaded, so a second upload goes out. After the cut the
        // count stays at 1, because the page refuses to send before it has read the rules.
        EXPECT_EQ(printer.process().calls("importTableData").size(), c.shown.isEmpty() ? 1u : 2u);
        QTest::qWait(1);
        // Holds in both cases: the second upload carries the printer's own two rules, and the
        // other case sends none.
        EXPECT_EQ(ruleNames(printerRules()), (QStringList{"web", "mail"}));
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
    qv::setCallDeadlineSeconds(0);
}

// An empty table that was read and a table that was not read look alike on screen. If the page
// confused them, pressing "确定" after a failed read would wipe the printer's rules.
TEST_F(FirewallPageTest, NothingIsUploadedBeforeThisLoginsRulesWereRead) {
    // A refusal (told at once), and a success without a table (no JSON), load nothing.
    for (const char* code : {"5", "0"}) {
        SCOPED_TRACE(code);
        SimulatedPrinter printer({}, std::string(R"({"state": {"mode": "COMPAT"},
            "faults": [{"method": "exportTableData", "action": "result", "code": )") +
                                         code + "}]}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        FirewallConfigWidget page;
        page.resetForLogin();
        page.loadRules();
        EXPECT_FALSE(page.isLoaded());
        // Code 5 is reported while loading, which gives one box. Code 0 without a table gives
        // none. The attempt to upload adds one more in either case, so the totals are 2 and 1.
        const size_t told = std::string(code) == "5" ? 1u : 0u;
        EXPECT_EQ(boxes.boxes().size(), told);
        child<QPushButton>(&page, "pushButtonOk")->click();
        ASSERT_EQ(boxes.boxes().size(), told + 1);
        EXPECT_EQ(boxes.boxes().back().icon, QMessageBox::Critical);
        EXPECT_TRUE(printer.process().calls("importTableData").empty());
        // The fault was used up by the page's own read, so this one gets through and finds the
        // printer's single rule untouched.
        EXPECT_EQ(printerRules().count(), 1);
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

// The rules of an earlier read are not the printer's once a read fails: nothing of them is shown or
// uploaded.
TEST_F(FirewallPageTest, AnInvalidTokenEndsTheLoginAndLeavesNothingToUpload) {
    SimulatedPrinter printer({}, R"({"state": {"mode": "FORWARD"}})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer, "server-2.4.0-1", "QMV 2.7.9"));
    BoxRecorder boxes;
    FirewallConfigWidget page;
    page.resetForLogin();
    page.loadRules();
    // One rule and the add-rule row. The button in that row exists but is disabled here, unlike in
    // compatibility mode.
    ASSERT_EQ(table(page)->rowCount(), 2);
    EXPECT_FALSE(rowButton(page, 1, "添加规则")->isEnabled());

    QSignalSpy logouts(SetwrightApp::instance(), &SetwrightApp::logout);
    // The printer no longer accepts this token, so the next read fails although the page still
    // holds the rules of the first one.
    SetwrightApp::instance()->loginContext()->setToken(QStringLiteral("stale"));
    page.loadRules();
    // The end of the login is signalled once and without a message box. The table is emptied down
    // to its add-rule row, and the page no longer counts as loaded.
    EXPECT_EQ(logouts.count(), 1);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(table(page)->rowCount(), 1);
    EXPECT_FALSE(page.isLoaded());
    child<QPushButton>(&page, "pushButtonOk")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes().back().icon, QMessageBox::Critical);
    EXPECT_TRUE(printer.process().calls("importTableData").empty());
}

// Walks one rule through its whole life: added, renamed, opened and cancelled, deleted, and the
// empty result uploaded.
TEST_F(FirewallPageTest, RowsAreAddedChangedAndDeletedThroughTheDialog) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    FirewallConfigWidget page;
    page.resetForLogin();
    page.loadRules();
    // This printer starts without rules, so the single row is the add-rule row and its button is
    // in row 0.
    ASSERT_EQ(table(page)->rowCount(), 1);

    onNextDialog([](QDialog* dialog) {
        child<QLineEdit>(dialog, "lineEditRuleName")->setText(QStringLiteral("web"));
        child<QComboBox>(dialog, "comboBoxAction")->setCurrentIndex(1);
        child<QLineEdit>(dialog, "lineEditLocalPort_0")->setText(QStringLiteral("8443"));
        // Index 1 is inbound and 0 is outbound. The direction is chosen before the ports are
        // typed, because a change to outbound clears the local ports.
        child<QLineEdit>(dialog, "lineEditLocalPort_1")->setText(QStringLiteral("443"));
        child<QPushButton>(dialog, "pushButton")->click();
    });
    rowButton(page, 0, "添加规则")->click();
    ASSERT_EQ(table(page)->rowCount(), 2);
    EXPECT_EQ(row(page, 0), (QStringList{"web", "TCP", "任何", "8443/443", "任何", "任何", "入站"}));

    onNextDialog([](QDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("修改防火墙规则"));
        // Just the name is changed. The other fields were filled from the rule, so the dialog's
        // checks pass without them being typed again.
        child<QLineEdit>(dialog, "lineEditRuleName")->setText(QStringLiteral("web2"));
        child<QPushButton>(dialog, "pushButton")->click();
    });
    rowButton(page, 0, "修改")->click();
    // A change replaces the rule in its place; the count would be 2 if it were added as a new one.
    ASSERT_EQ(page.rules().count(), 1);
    EXPECT_EQ(row(page, 0).at(0), QStringLiteral("web2"));

    onNextDialog([](QDialog* dialog) { child<QPushButton>(dialog, "pushButtonCancel")->click(); });
    rowButton(page, 0, "修改")->click();
    EXPECT_EQ(row(page, 0).at(0), QStringLiteral("web2"));

    // The question is answered with its first button, "确定".
    rowButton(page, 0, "删除")->click();
    EXPECT_EQ(boxes.boxes().back().text, QStringLiteral("请确定是否删除“web2”规则?"));
    EXPECT_EQ(page.rules().count(), 0);
    EXPECT_EQ(table(page)->rowCount(), 1);
    // An empty list may be uploaded when the rules were read before. That is how the last rule is
    // removed from the printer.
    child<QPushButton>(&page, "pushButtonOk")->click();
    EXPECT_EQ(printerRules().count(), 0);
}

// The form filled for one case of the dialog's checks.
struct DialogCase {
    const char* name;
    const char* protocol;
    // Index in the direction box: 1 is inbound, 0 is outbound.
    int direction;
    // True selects the option for a given local port, false the one for any port. The texts of
    // port0 and port1 are filled in either way.
    bool localPort;
    const char* port0;
    const char* port1;
    bool remotePort;
    const char* remote;
    // Null leaves the remote address at the dialog's default choice. An empty text selects the
    // option for a given address and leaves the address blank, which is refused.
    const char* remoteAddress;
    const char* refusal; // empty: accepted
};

// Each refused case must raise exactly one box, so the dialog stops at the first check that fails
// and does not list further faults.
TEST_F(FirewallPageTest, TheDialogRefusesInItsOrder) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    FirewallRuleList rules;
    // Serves two checks: its name makes a second "print" a duplicate, and its protocol gives the
    // list a RAW rule, so another one is refused.
    FirewallRule existing;
    existing.setId(QStringLiteral("RAWID"));
    existing.setName(QStringLiteral("print"));
    existing.setProtocol(QStringLiteral("RAW"));
    rules.addRule(existing);

    // Forbidden ports depend on the side: 22 is refused as a local port and 9091 as a remote one.
    // Missing local ports are refused for inbound TCP, while inbound UDP passes without them.
    // "080" is refused for its leading zero, although its value would be 80.
    const DialogCase cases[] = {
        {"", "TCP", 1, true, "1", "80", false, "", nullptr, "规则名称为空，请输入规则名称"},
        {"print", "TCP", 1, true, "1", "80", false, "", nullptr, "规则名称重复，请重新输入规则名称"},
        {"r", "RAW", 1, true, "", "9100", false, "", nullptr,
         "已经设置了RAW防火墙规则，RAW防火墙规则只能设置1条"},
        {"t", "TCP", 1, true, "1", "22", false, "", nullptr, "本地地址，不能用此端口:22"},
        {"t", "TCP", 1, true, "", "80", false, "", nullptr, "本地地址端口0是空的，请输入"},
        {"t", "TCP", 1, true, "1", "", false, "", nullptr, "本地地址端口1是空的，请输入"},
        {"t", "TCP", 1, false, "", "", false, "", nullptr, "TCP协议入站时,本地地址端口是空的，请输入"},
        {"u", "UDP", 1, false, "", "", false, "", nullptr, ""},
        {"o", "TCP", 0, false, "", "", true, "9091", nullptr, "远程地址，不能用此端口:9091"},
        {"o", "TCP", 0, false, "", "", true, "", nullptr, "远程地址,端口是空的，请输入"},
        {"o", "UDP", 0, false, "", "", true, "53", "", "远程地址,IP地址是空的，请输入"},
        {"o", "UDP", 0, false, "", "", true, "53", "10.1..", "远程地址只填前2组数字时，掩码不能大于16"},
        {"o", "UDP", 0, false, "", "", true, "0", nullptr, "远程地址,端口无效(1-65535):0"},
        {"t", "TCP", 1, true, "0", "80", false, "", nullptr, "本地地址端口0无效(1-65535):0"},
        {"t", "TCP", 1, true, "1", "080", false, "", nullptr, "本地地址端口1无效(1-65535):080"},
    };
    for (const DialogCase& entry : cases) {
        BoxRecorder boxes;
        // A dialog built with 1 starts a new rule. The one further down, built with 0, is given an
        // existing rule to change.
        EditFirewallRuleDialog dialog(1);
        // Both calls come before the click: the checks for a second RAW rule and for a duplicate
        // name compare against what is set here.
        dialog.setRawRuleId(rules.rawRuleId());
        dialog.setRules(rules);
        child<QLineEdit>(&dialog, "lineEditRuleName")->setText(QString::fromUtf8(entry.name));
        child<QComboBox>(&dialog, "comboBoxProtocol")->setCurrentText(QLatin1String(entry.protocol));
        child<QComboBox>(&dialog, "comboBoxAction")->setCurrentIndex(entry.direction);
        child<QRadioButton>(&dialog, entry.localPort ? "radioButtonLoacalPort" : "radioButtonLocalAnyPort")
            ->setChecked(true);
        // The ports are filled in after the protocol and the direction, since choosing outbound
        // clears the local port fields.
        child<QLineEdit>(&dialog, "lineEditLocalPort_0")->setText(QLatin1String(entry.port0));
        child<QLineEdit>(&dialog, "lineEditLocalPort_1")->setText(QLatin1String(entry.port1));
        child<QRadioButton>(&dialog, entry.remotePort ? "radioButtonRemotePort" : "radioButtonRemoteAnyPort")
            ->setChecked(true);
        child<QLineEdit>(&dialog, "lineEditRemotePort")->setText(QLatin1String(entry.remote));
        if (entry.remoteAddress != nullptr) {
            child<QRadioButton>(&dialog, "radioButtonRemoteIP")->setChecked(true);
            child<IpAddrEdit>(&dialog, "widgetRemoteIP")->setText(QLatin1String(entry.remoteAddress));
        }
        // The dialog is never run with exec(). The click calls its slot directly, and result()
        // shows whether it accepted.
        child<QPushButton>(&dialog, "pushButton")->click();
        const QString refusal = QString::fromUtf8(entry.refusal);
        if (refusal.isEmpty()) {
            EXPECT_TRUE(boxes.boxes().empty()) << entry.name << boxes.texts().join('|').toStdString();
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << entry.name;
            // A new rule has no id to keep, so the dialog gives it one of 32 characters.
            EXPECT_EQ(dialog.rule().id().size(), 32);
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u) << entry.refusal;
            EXPECT_EQ(boxes.boxes().back().title, QStringLiteral("防火墙配置"));
            EXPECT_EQ(boxes.boxes().back().text, refusal);
            EXPECT_NE(dialog.result(), QDialog::Accepted) << entry.refusal;
        }
    }

    // The existing RAW rule itself may change; a port other than 9100 or 9101 may not.
    for (const char* port : {"9101", "9102"}) {
        // The same rule is sent through the dialog twice, differing in its port: 9101 is accepted
        // for RAW and 9102 is not.
        BoxRecorder boxes;
        EditFirewallRuleDialog dialog(0);
        FirewallRule raw = existing;
        raw.setDirection(1);
        raw.setLocalIpMode(1);
        raw.setLocalPortMode(2);
        raw.setLocalPort(QLatin1String(port));
        // A RAW rule has no second local port. The 7 is set here to show that the accepted rule
        // comes back without it.
        raw.setLocalPort1(QStringLiteral("7"));
        raw.setRemoteIpMode(1);
        raw.setRemotePortMode(1);
        dialog.setRule(raw);
        dialog.setRawRuleId(rules.rawRuleId());
        dialog.setRules(rules);
        child<QPushButton>(&dialog, "pushButton")->click();
        if (QLatin1String(port) == QLatin1String("9101")) {
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
            // The id has to survive the change. It tells the dialog that the RAW rule in the list
            // is the one being edited, not a second one.
            EXPECT_EQ(dialog.rule().id(), QStringLiteral("RAWID"));
            EXPECT_TRUE(dialog.rule().localPort1().isEmpty());
        } else {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes().back().text, QStringLiteral("选择RAW协议时不能用此端口:9102"));
        }
    }
}

// With QV_SCREENSHOT_DIR set: the dialog as it stands with its refusal over it, to be looked at.
void saveRefusalShot(QDialog* dialog, const BoxRecorder& boxes, const QString& name) {
    // Without the variable nothing is drawn or written, so normal runs leave no files behind.
    const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    if (folder.isEmpty() || boxes.boxes().empty()) {
        return;
    }
    // The recorder keeps the title and text of a box but not its window, so the message is built
    // again here for the picture.
    QMessageBox box(QMessageBox::Critical, boxes.boxes().back().title, boxes.boxes().back().text,
                    QMessageBox::NoButton, dialog);
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    // The box is shown without blocking, and the pending events are processed so that it is laid
    // out before it is grabbed.
    box.show();
    QApplication::processEvents();
    QPixmap shot = dialog->grab();
    const QPixmap boxShot = box.grab();
    QPainter painter(&shot);
    // grab() renders one widget without the windows above it, so the box is painted onto the
    // picture of the dialog by hand, centred. For a dialog 600 wide and a box 300 wide, x is 150.
    painter.drawPixmap((shot.width() - boxShot.width()) / 2, (shot.height() - boxShot.height()) / 2, boxShot);
    // The painter has to let go of the pixmap before it is saved.
    painter.end();
    shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A remote address is a whole address, or a network by its leading parts with a prefix that covers
// no more than them; a port is 1 to 65535. Through the page's dialog and upload, each form is
// either refused with a message or stored on the printer exactly as the dialog showed it.
TEST_F(FirewallPageTest, RemoteAddressesAndPortsReachThePrinterOnlyInTheirForms) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    struct Case {
        const char* address;
        int mask;
        const char* port;
        const char* refusal; // empty: stored as shown
    };
    const char* const kForm = "远程地址,IP地址格式错误:";
    const std::string form(kForm);
    // The cases store a pointer into this string, so it must stay alive and unchanged for as long
    // as they are used.
    const std::string special = "远程地址不能是0.0.0.0或255.255.255.255，任何远程地址请选择“任何地址”";
    const std::string badPort = "远程地址,端口无效(1-65535):";
    // A prefix may cover no more than the parts given, 8 bits each. "10.1.." has two, so 16 is
    // accepted and 32 refused; "10.1.2." has three, so 25 is over its limit of 24. Parts may be
    // left out just at the end, which is why "10..1.1" and "...5" are format errors. Signs,
    // spaces, leading zeros, a fifth part and non-ASCII bytes are format errors as well.
    const std::vector<Case> cases = {
        {"10.1.2.3", 32, "8080", ""},
        {"192.168.0.0", 16, "1", ""},
        {"10.1..", 16, "65535", ""},
        {"10...", 8, "53", ""},
        {"10.1.2.", 24, "53", ""},
        {"10.1..", 32, "53", "远程地址只填前2组数字时，掩码不能大于16"},
        {"10.1.2.", 25, "53", "远程地址只填前3组数字时，掩码不能大于24"},
        {"...5", 32, "53", nullptr},
        {"10..1.1", 32, "53", nullptr},
        {"10.1.1.+", 32, "53", nullptr},
        {"+10.1.1.1", 32, "53", nullptr},
        {"256.1.1.1", 32, "53", nullptr},
        {"010.1.1.1", 32, "53", nullptr},
        {"10.1.1.00", 32, "53", nullptr},
        {" 10.1.1.1", 32, "53", nullptr},
        {"10.1.1.1 ", 32, "53", nullptr},
        {"\xEF\xBC\x91\xEF\xBC\x90.1.1.1", 32, "53", nullptr},
        {"\xD9\xA1.1.1.1", 32, "53", nullptr},
        {"10.1.1.1.1", 32, "53", nullptr},
        {"0.0.0.0", 32, "53", special.c_str()},
        {"0.0.0.0", 0, "53", special.c_str()},
        {"255.255.255.255", 32, "53", special.c_str()},
    };
    std::vector<std::string> refusals;
    for (const Case& c : cases) {
        refusals.push_back(c.refusal != nullptr ? c.refusal : form + c.address);
    }
    // Text that a lenient conversion might still turn into a number, such as "+80", " 80" or
    // "080", is refused along with values outside the range.
    const std::pair<const char*, bool> ports[] = {
        {"0", false},   {"65536", false}, {"99999", false},
        {"+80", false}, {"080", false},   {" 80", false},
        {"8,0", false}, {"-5", false},    {"\xEF\xBC\x98\xEF\xBC\x90", false}};
    std::vector<Case> all = cases;
    for (const auto& port : ports) {
        // The address is a good one, so the port is the single fault. Both lists have to grow
        // together, because the loop reads them with one index.
        all.push_back({"10.1.2.3", 32, port.first, nullptr});
        refusals.push_back(badPort + port.first);
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        SCOPED_TRACE(std::string(c.address) + "/" + std::to_string(c.mask) + " port " + c.port);
        BoxRecorder boxes;
        // Each case gets a new page, but the printer is shared, so rules accepted earlier are in
        // its table again. For that reason the names are numbered and the add-rule row is looked
        // up as the last one.
        FirewallConfigWidget page;
        page.resetForLogin();
        page.loadRules();
        const std::size_t uploads = printer.process().calls("importTableData").size();
        bool accepted = false;
        const QString name = QStringLiteral("peer%1").arg(i);
        onNextDialog([&c, &accepted, &name, &boxes](QDialog* dialog) {
            child<QLineEdit>(dialog, "lineEditRuleName")->setText(name);
            child<QComboBox>(dialog, "comboBoxProtocol")->setCurrentText(QStringLiteral("UDP"));
            child<QComboBox>(dialog, "comboBoxAction")->setCurrentIndex(0);
            child<QRadioButton>(dialog, "radioButtonRemoteIP")->setChecked(true);
            child<IpAddrEdit>(dialog, "widgetRemoteIP")->setText(QString::fromUtf8(c.address));
            child<QSpinBox>(dialog, "spinBoxRemoteMask")->setValue(c.mask);
            child<QRadioButton>(dialog, "radioButtonRemotePort")->setChecked(true);
            child<QLineEdit>(dialog, "lineEditRemotePort")->setText(QString::fromUtf8(c.port));
            child<QPushButton>(dialog, "pushButton")->click();
            // The result is read while the dialog still exists; after the click on the page's
            // button has returned, it is out of reach.
            accepted = static_cast<QDialog*>(dialog)->result() == QDialog::Accepted;
            if (std::string(c.address) == "010.1.1.1") {
                saveRefusalShot(dialog, boxes, QStringLiteral("firewall-rule-refused"));
            }
            // A refused dialog stays open for corrections. Unless it is closed here, the page
            // would wait in it for ever and the click below would not return.
            if (!accepted) {
                dialog->reject();
            }
        });
        rowButton(page, table(page)->rowCount() - 1, "添加规则")->click();
        // An empty text means that the rule must be accepted and stored. The port cases carry a
        // null refusal, so their message is taken from the list.
        const std::string& refusal =
            i < cases.size() && c.refusal != nullptr && *c.refusal == 0 ? std::string() : refusals[i];
        if (refusal.empty()) {
            EXPECT_TRUE(accepted) << boxes.texts().join('|').toStdString();
            child<QPushButton>(&page, "pushButtonOk")->click();
            EXPECT_EQ(printer.process().calls("importTableData").size(), uploads + 1);
            bool found = false;
            for (const FirewallRule& rule : printerRules().rules()) {
                // The table may hold rules of earlier cases as well, so this one is found by its
                // own name.
                if (rule.name() == name) {
                    found = true;
                    EXPECT_EQ(rule.remoteIp().toStdString(), c.address);
                    EXPECT_EQ(rule.remoteMask().toStdString(), std::to_string(c.mask));
                    // An outbound rule's port comes back as its remote port.
                    EXPECT_EQ(rule.remotePort().toStdString(), c.port);
                }
            }
            EXPECT_TRUE(found);
        } else {
            EXPECT_FALSE(accepted);
            ASSERT_FALSE(boxes.boxes().empty());
            EXPECT_EQ(boxes.boxes().front().title, QStringLiteral("防火墙配置"));
            // The first box is compared, and the bad text is part of the message, so the dialog
            // must not trim or normalise it beforehand.
            EXPECT_EQ(boxes.boxes().front().text.toStdString(), refusal);
            EXPECT_EQ(printer.process().calls("importTableData").size(), uploads);
        }
    }
}

// What the printer holds outside the forms is shown, and never written back: the upload names the
// rule and the field and sends nothing.
TEST_F(FirewallPageTest, RulesReadOutsideTheFormsAreNotWrittenBack) {
    struct Case {
        // The rest of a JSON object: the loop puts the name "r" and the protocol TCP in front of
        // it and closes it.
        const char* rule;
        const char* refusal;
    };
    // The port 99999 is reported as port 1, because that is the field which shows localPort.
    // "80abc", "0080" and 80.5 are no plain whole numbers, so the message names the table's key
    // instead of a form field.
    const Case cases[] = {
        {R"("type":0,"localIp":"0.0.0.0/0","localPort":53,"remoteIp":"010.1.1.1/32","remotePort":53)",
         "规则\"r\": 远程地址,IP地址格式错误:010.1.1.1"},
        {R"("type":0,"localIp":"0.0.0.0/0","localPort":53,"remoteIp":"10.1../32","remotePort":53)",
         "规则\"r\": 远程地址只填前2组数字时，掩码不能大于16"},
        {R"("type":0,"localIp":"0.0.0.0/0","localPort":53,"remoteIp":"10.1.1.1/33","remotePort":53)",
         "规则\"r\": 远程地址,掩码无效(0-32):33"},
        {R"("type":0,"localIp":"0.0.0.0/0","localPort":0,"remoteIp":"10.1.1.1/32","remotePort":0)",
         "规则\"r\": 远程地址,端口无效(1-65535):0"},
        {R"("type":1,"localIp":"0.0.0.0/0","localPort":99999,"remoteIp":"0.0.0.0/0","remotePort":-1)",
         "规则\"r\": 本地地址端口1无效(1-65535):99999"},
        {R"("type":1,"localIp":"0.0.0.0/0","localPort":"80abc","remoteIp":"0.0.0.0/0","remotePort":-1)",
         "规则\"r\": 打印机的规则中这些值不是数字:localPort"},
        {R"("type":1,"localIp":"0.0.0.0/0","localPort":"0080","remoteIp":"0.0.0.0/0","remotePort":-1)",
         "规则\"r\": 打印机的规则中这些值不是数字:localPort"},
        {R"("type":1,"localIp":"0.0.0.0/0","localPort":80.5,"remoteIp":"0.0.0.0/0","remotePort":-1)",
         "规则\"r\": 打印机的规则中这些值不是数字:localPort"},
        {R"("type":1,"localIp":"0.0.0.0/0","localPort":80,"localPort0":"x","remoteIp":"0.0.0.0/0","remotePort":-1)",
         "规则\"r\": 打印机的规则中这些值不是数字:localPort0"},
        // Numbers as decimal texts are numbers: this rule goes back as it came.
        {R"("type":"1","localIp":"0.0.0.0/0","localPort":"80","localPort0":"8080","remoteIp":"0.0.0.0/0","remotePort":"-1")",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        SimulatedPrinter printer(
            {}, std::string(R"({"state": {"tables": {"firewall": [{"name":"r","protocol":"TCP",)") + c.rule +
                    "}]}}}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        FirewallConfigWidget page;
        page.resetForLogin();
        page.loadRules();
        // Such a rule does not make the load fail. The user can see it, and the refusal comes when
        // the table is to be uploaded.
        ASSERT_TRUE(page.isLoaded());
        child<QPushButton>(&page, "pushButtonOk")->click();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        if (*c.refusal == 0) {
            EXPECT_EQ(boxes.boxes().back().icon, QMessageBox::Information);
            ASSERT_EQ(printer.process().calls("importTableData").size(), 1u);
            const std::vector<FirewallRule> stored = printerRules().rules();
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0].localPort(), QStringLiteral("80"));
            // Even when they arrive as texts, localPort0 goes to localPort1() and localPort to
            // localPort(), as with numbers.
            EXPECT_EQ(stored[0].localPort1(), QStringLiteral("8080"));
            EXPECT_EQ(stored[0].direction(), 1);
        } else {
            // The whole text is compared, so the message must name both the rule and the field at
            // fault.
            EXPECT_EQ(boxes.boxes().back().text.toStdString(), c.refusal);
            EXPECT_TRUE(printer.process().calls("importTableData").empty());
        }
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

TEST_F(FirewallPageTest, OneInterfaceForBothSidesLocksTheProtocolToRaw) {
    struct Case {
        const char* interfaces;
        bool locked;
    };
    const Case cases[] = {
        {R"({"externalInterface": "eth0", "internalInterface": "eth0"})", true},
        {R"({"externalInterface": "eth0", "internalInterface": "eth1"})", false},
    };
    for (const Case& entry : cases) {
        SimulatedPrinter printer({}, std::string(R"({"state": {"interfaces": )") + entry.interfaces + "}}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        // The dialog asks the printer for its interfaces while it is being built, so the login has
        // to come first.
        EditFirewallRuleDialog dialog(1);
        auto* protocol = child<QComboBox>(&dialog, "comboBoxProtocol");
        auto* action = child<QComboBox>(&dialog, "comboBoxAction");
        // With eth0 on both sides the dialog is fixed to RAW and inbound, index 1. With two
        // different interfaces it starts at TCP and outbound, index 0, and both boxes can be
        // changed.
        EXPECT_EQ(protocol->currentText(), QLatin1String(entry.locked ? "RAW" : "TCP")) << entry.interfaces;
        EXPECT_EQ(protocol->isEnabled(), !entry.locked);
        EXPECT_EQ(action->currentIndex(), entry.locked ? 1 : 0);
        EXPECT_EQ(action->isEnabled(), !entry.locked);
        // Besides ending this printer's connections, this makes sure that the dialog after the
        // loop cannot reach a printer through a connector that is still open.
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
    // A printer that cannot be asked leaves every protocol open.
    SetwrightApp::instance()->loginContext()->setHost(QStringLiteral("127.0.0.1:1"));
    EditFirewallRuleDialog dialog(1);
    EXPECT_TRUE(child<QComboBox>(&dialog, "comboBoxProtocol")->isEnabled());
}

TEST_F(FirewallPageTest, SwitchingToOutboundClearsTheLocalPorts) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    EditFirewallRuleDialog dialog(1);
    // Choosing inbound selects the option for a given local port by itself, which in turn enables
    // the port fields.
    child<QComboBox>(&dialog, "comboBoxAction")->setCurrentIndex(1);
    EXPECT_TRUE(child<QRadioButton>(&dialog, "radioButtonLoacalPort")->isChecked());
    EXPECT_TRUE(child<QLineEdit>(&dialog, "lineEditLocalPort_0")->isEnabled());
    child<QLineEdit>(&dialog, "lineEditLocalPort_1")->setText(QStringLiteral("80"));
    child<QComboBox>(&dialog, "comboBoxAction")->setCurrentIndex(0);
    // If the 80 stayed behind, an outbound rule could carry a local port that the user can no
    // longer reach, since that option is disabled for outbound.
    EXPECT_TRUE(child<QLineEdit>(&dialog, "lineEditLocalPort_1")->text().isEmpty());
    EXPECT_TRUE(child<QRadioButton>(&dialog, "radioButtonLocalAnyPort")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(&dialog, "radioButtonLoacalPort")->isEnabled());

    SetwrightApp::instance()->loginContext()->setServerVersion(QStringLiteral("server-2.3.0-1"));
    // A second dialog is built after the version was changed. On server 2.3.0 the field for the
    // additional local port stays disabled, even for an inbound rule.
    EditFirewallRuleDialog older(1);
    child<QComboBox>(&older, "comboBoxAction")->setCurrentIndex(1);
    EXPECT_FALSE(child<QLineEdit>(&older, "lineEditLocalPort_0")->isEnabled());
}

} // namespace
