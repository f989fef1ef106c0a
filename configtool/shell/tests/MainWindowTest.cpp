// The main configuration window against printer-sim: its tabs, a page whose link does not open,
// the white list round trip and its refusals, the printer information with its print-mode mark, and
// what one login leaves for the next.

#include "SetwrightTestSupport.h"

#include "Connector.h"
#include "FacadeCall.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "OpenServer.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "StartupSettings.h"
#include "cManage.h"
#include "pages/PrinterInfoDialog.h"
#include "secadmWidget.h"
#include "widgets/CustomTabWidget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

namespace {

// Tests here share one application object and one main window that outlives a login, so widgets
// found before a second login stay usable. A test starts its own SimulatedPrinter, logs in, drives
// the widgets by object name, and judges the outcome by the recorded boxes, the calls the printer
// logged and the list read back from it.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = SetwrightApp::instance();
        ASSERT_NE(app_, nullptr);
        // mkpath also succeeds when the folder is already there, so running it before each test
        // costs nothing.
        QDir().mkpath(dataFolderPath());
    }
    // The application outlives the test, so the session is closed here. Printers local to the test
    // body are already destroyed when this runs.
    void TearDown() override { closeSession(*app_); }

    // Logs in as root and waits for the main window.
    cManage* logIn(SimulatedPrinter& printer) { return logInToMainWindow(*app_, printer); }

    // The lookup goes through the whole child tree by object name and gives null when nothing
    // matches. Callers use the result unchecked, so renaming the widget breaks them at run time,
    // not at compile time.
    static QTabWidget* tabs(cManage* window) {
        return window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    }
    static QTableWidget* table(cManage* window, const char* name) {
        return window->findChild<QTableWidget*>(name);
    }
    // Tests press the result with click(), which Qt ignores on a disabled button; a test that
    // expects a send has to have the button enabled first.
    static QPushButton* button(cManage* window, const char* name) {
        return window->findChild<QPushButton*>(name);
    }

    // Choosing the tab that is already current changes nothing in Qt, so no fresh read follows. A
    // test that wants a page read again must go to another page first.
    void showPage(cManage* window, const QString& title) {
        for (int i = 0; i < tabs(window)->count(); ++i) {
            if (tabs(window)->tabText(i) == title) {
                tabs(window)->setCurrentIndex(i);
                return;
            }
        }
        ADD_FAILURE() << "no page " << title.toStdString();
    }

    // The white list page once it shows the printer's rows; null when it does not.
    QTableWidget* showWhiteList(cManage* window, int rowCount) {
        // rowCount has to differ from what the table shows before the call; otherwise the wait
        // ends at once and says nothing about the load.
        QTableWidget* rows = table(window, "tableWidget_whiteList");
        showPage(window, QStringLiteral("安全认证"));
        return waitFor([rows, rowCount] { return rows->rowCount() == rowCount; }) ? rows : nullptr;
    }

    // The printer's white list, read by a client of its own.
    static QStringList printerWhiteList() {
        // Needs a live login, because it borrows that login's context and token. It asks the
        // printer and not the table, so it can contradict what the window shows. It also adds a
        // getWhiteList call to the printer's log, which is why tests that count or refuse those
        // calls don't use it.
        const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
        SecurityFacade security(context);
        std::string list;
        EXPECT_EQ(security.getWhiteList(context->token(), list), 0);
        QStringList addresses;
        // A failed read leaves the string empty and therefore yields an empty list; the check on
        // the result above is what tells that apart from a printer with no addresses.
        for (const QJsonValue& value : QJsonDocument::fromJson(QByteArray::fromStdString(list)).array()) {
            addresses.append(value.toString());
        }
        return addresses;
    }

    // Borrowed from the running application, never deleted here.
    SetwrightApp* app_ = nullptr;
};

TEST_F(MainWindowTest, TabsFollowTheirOrderAndAPageWithoutALinkEndsTheLogin) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    // Declared before the login so that boxes raised while logging in are recorded too.
    BoxRecorder boxes;
    cManage* window = logIn(printer);
    ASSERT_NE(window, nullptr);
    QStringList titles;
    for (int i = 0; i < tabs(window)->count(); ++i) {
        titles.append(tabs(window)->tabText(i));
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("时间同步"), QStringLiteral("安全认证"),
                                   QStringLiteral("打印机信息")}));
    EXPECT_EQ(tabs(window)->currentIndex(), 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("配置管理 - ") + printer.address());
    // The window is drawn for tabs of one fixed size.
    EXPECT_NE(dynamic_cast<CustomTabWidget*>(tabs(window)), nullptr);
    for (int i = 0; i < tabs(window)->count(); ++i) {
        EXPECT_EQ(tabs(window)->tabBar()->tabRect(i).size(), QSize(110, 30)) << i;
    }

    // The order matters: the printer stops first, then the login's connectors are cleared, and
    // only then is the page chosen. The page's link test therefore starts against a printer that
    // is already gone.
    printer.process().stop();
    app_->loginContext()->clearConnectors();
    showPage(window, QStringLiteral("安全认证"));
    // The box comes from a test that runs on after showPage returns, hence the wait. Its title is
    // that of the page chosen, and the login dialog then replaces the main window.
    ASSERT_TRUE(waitFor([&boxes] { return !boxes.boxes().empty(); }));
    EXPECT_EQ(boxes.boxes().back().title, QStringLiteral("安全认证"));
    EXPECT_EQ(boxes.boxes().back().text, QStringLiteral("请检查您的网络连接！"));
    EXPECT_TRUE(waitFor([this] { return loginDialogShown(*app_); }));
    EXPECT_FALSE(window->isVisible());
}

// The white list takes the one address form: a row the printer holds outside it is named before
// anything is sent, an entry outside it is refused, and typing cannot make one.
TEST_F(MainWindowTest, TheWhiteListTakesOnlyTheAddressForm) {
    // The second address has leading zeros, so it reaches the table from the printer without ever
    // passing the entry field's check.
    SimulatedPrinter printer({}, R"({"state": {"whiteList": ["10.0.0.1", "010.001.002.003"]}})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = logIn(printer);
    ASSERT_NE(window, nullptr);
    QTableWidget* rows = showWhiteList(window, 2);
    ASSERT_NE(rows, nullptr);
    button(window, "pushButton_whiteListSet")->click();
    // Rows are counted from one in the message: index 1 in the table is named as row 2, with its
    // text quoted. The send is dropped whole, including the well-formed first row.
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("第2行\"010.001.002.003\",打印机IP地址格式错误,")});
    EXPECT_TRUE(printer.process().calls("setWhiteList").empty());

    auto* entry = window->findChild<IpAddrEdit*>(QStringLiteral("whiteListAddressEdit"));
    // The cases cover leading zeros, a sign at either end, a part above 255, outer spaces, missing
    // parts and digits that are not ASCII. The last is written as UTF-8 bytes, so the text must go
    // through fromUtf8.
    for (const char* text : {"010.001.002.003", "00.0.0.0", "+10.0.0.1", "10.0.0.+", "256.1.1.1", " 10.0.0.1",
                             "10.0.0.1 ", "10.0..", "\xEF\xBC\x91\xEF\xBC\x90.0.0.1"}) {
        SCOPED_TRACE(text);
        boxes.clear();
        entry->setText(QString::fromUtf8(text));
        button(window, "whiteListAddButton")->click();
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("请输入正确IP地址")});
        // Checked on each turn, so one accepted entry can't hide among the later refusals.
        EXPECT_EQ(rows->rowCount(), 2);
    }

    // Typed key by key, the leading zeros and the sign never enter a part: the row shows, and the
    // printer receives, what the parts took.
    entry->setText(QString());
    auto* first = entry->findChild<QLineEdit*>(QStringLiteral("txtIP1"));
    first->setFocus(Qt::OtherFocusReason);
    // Keys go to whichever widget has the focus at that moment, not to the first part, because a
    // period moves on to the next one. Traced: "+" is dropped, "010" leaves 0, "001" leaves 0,
    // "0020" leaves 0, and "3" stays 3, giving 0.0.0.3.
    for (const char c : std::string("+010.001.0020.3")) {
        QTest::keyClick(window->focusWidget(), c);
    }
    EXPECT_EQ(entry->text(), QStringLiteral("0.0.0.3"));
    boxes.clear();
    button(window, "whiteListAddButton")->click();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join('|').toStdString();
    ASSERT_EQ(rows->rowCount(), 3);
    rows->removeRow(1);
    button(window, "pushButton_whiteListSet")->click();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("操作成功！")});
    // One call in total, which also confirms that the earlier stopped attempt sent nothing.
    EXPECT_EQ(printer.process().calls("setWhiteList").size(), 1u);
    EXPECT_EQ(printerWhiteList(), (QStringList{"10.0.0.1", "0.0.0.3"}));
}

// A send the printer refused leaves the table showing the printer's list, not the rows it did not
// take; a second "确定" sends what the table shows.
TEST_F(MainWindowTest, ARefusedWhiteListSendLeavesThePrintersList) {
    // The fault hits the first setWhiteList and not the second, so the same test sees a refusal
    // and then a success.
    SimulatedPrinter printer({}, R"({"state": {"whiteList": ["10.0.0.1", "10.0.0.2"]},
        "faults": [{"method": "setWhiteList", "action": "result", "code": 5}]})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = logIn(printer);
    ASSERT_NE(window, nullptr);
    QTableWidget* rows = showWhiteList(window, 2);
    ASSERT_NE(rows, nullptr);
    auto* entry = window->findChild<IpAddrEdit*>(QStringLiteral("whiteListAddressEdit"));
    entry->setText(QStringLiteral("10.0.0.3"));
    button(window, "whiteListAddButton")->click();
    rows->selectRow(0);
    button(window, "whiteListRemoveButton")->click();
    // One row added and one removed, so the table differs from the printer's list in both
    // directions: {1, 2} became {2, 3}. If the refused rows were kept, or merely merged with the
    // printer's, the check after the send would fail.
    ASSERT_EQ(window->whiteListAddresses(), (QStringList{"10.0.0.2", "10.0.0.3"}));
    boxes.clear();
    button(window, "pushButton_whiteListSet")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.boxes()[0].text.contains(QStringLiteral("白名单未保存")))
        << boxes.texts()[0].toStdString();
    EXPECT_EQ(window->whiteListAddresses(), (QStringList{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(printerWhiteList(), (QStringList{"10.0.0.1", "10.0.0.2"}));

    boxes.clear();
    // The table is back to the printer's own two addresses, so this send succeeds without changing
    // them; the call count of 2 shows that it really went out.
    button(window, "pushButton_whiteListSet")->click();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("操作成功！")});
    EXPECT_EQ(printer.process().calls("setWhiteList").size(), 2u);
    EXPECT_EQ(printerWhiteList(), (QStringList{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(MainWindowTest, TheWhiteListMakesTheRoundTrip) {
    SimulatedPrinter printer({}, R"({"state": {"whiteList": ["10.0.0.1", "10.0.0.2"]}})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = logIn(printer);
    ASSERT_NE(window, nullptr);
    QTableWidget* rows = showWhiteList(window, 2);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(window->whiteListAddresses(), (QStringList{"10.0.0.1", "10.0.0.2"}));

    // Add: a new address, then a duplicate and an incomplete one, which are refused.
    auto* entry = window->findChild<IpAddrEdit*>(QStringLiteral("whiteListAddressEdit"));
    entry->setText(QStringLiteral("10.0.0.3"));
    button(window, "whiteListAddButton")->click();
    button(window, "whiteListAddButton")->click();
    entry->setText(QStringLiteral("10.0..3"));
    button(window, "whiteListAddButton")->click();
    EXPECT_EQ(boxes.texts(),
              (QStringList{QStringLiteral("白名单中已存在该IP！"), QStringLiteral("请输入正确IP地址")}));
    EXPECT_EQ(window->whiteListAddresses(), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));

    // Edit the first row in place, remove the second, send.
    button(window, "pushButton_edit")->click();
    EXPECT_EQ(button(window, "pushButton_edit")->text(), QStringLiteral("只读"));
    // The row's address editor: what is typed lands in the row at once.
    rows->editItem(rows->item(0, 0));
    // Searched under the table, so this finds the cell's editor and not the page's own address
    // field, which has the same type.
    auto* editor = rows->findChild<IpAddrEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("10.0.0.1"));
    editor->setText(QStringLiteral("10.0.0.9"));
    // Read while the editor is still open: the row must follow the text without waiting for the
    // editor to be closed.
    EXPECT_EQ(rows->item(0, 0)->text(), QStringLiteral("10.0.0.9"));
    rows->selectRow(1);
    button(window, "whiteListRemoveButton")->click();
    button(window, "pushButton_edit")->click();
    EXPECT_EQ(button(window, "pushButton_edit")->text(), QStringLiteral("编辑"));
    boxes.clear();
    button(window, "pushButton_whiteListSet")->click();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("操作成功！")});
    // The last two octets tell the story: {1, 2, 3} becomes {9, 2, 3} by the edit and {9, 3} by
    // the removal.
    EXPECT_EQ(printerWhiteList(), (QStringList{"10.0.0.9", "10.0.0.3"}));

    // Restore brings the printer's list back; an emptied list chosen after a good load is sent.
    rows->selectRow(0);
    button(window, "whiteListRemoveButton")->click();
    // The removal above touched just the table, so restoring shows both rows again although
    // nothing was sent in between.
    button(window, "pushButton_restore")->click();
    EXPECT_EQ(window->whiteListAddresses(), (QStringList{"10.0.0.9", "10.0.0.3"}));
    // An empty table is a valid list to send here because the load succeeded. After a failed load
    // the same empty table must not be sent, which AListThatDidNotLoadIsNeverSent checks.
    rows->setRowCount(0);
    button(window, "pushButton_whiteListSet")->click();
    EXPECT_TRUE(printerWhiteList().isEmpty());

    // A row that is no address stops the send with its row number.
    window->uploadWhiteList({QStringLiteral("10.0.0.5")});
    showPage(window, QStringLiteral("打印机信息"));
    showPage(window, QStringLiteral("安全认证"));
    ASSERT_TRUE(waitFor([rows] { return rows->rowCount() == 1; }));
    entry->setText(QStringLiteral("10.0.0.6"));
    button(window, "whiteListAddButton")->click();
    button(window, "pushButton_edit")->click();
    // Written into the item directly, past the cell editor, since three parts are not an address.
    // This leaves the check at sending as the one that has to catch it.
    rows->item(1, 0)->setText(QStringLiteral("10.0.6"));
    button(window, "pushButton_edit")->click();
    boxes.clear();
    button(window, "pushButton_whiteListSet")->click();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("第2行\"10.0.6\",打印机IP地址格式错误,")});
    EXPECT_EQ(printerWhiteList(), QStringList{"10.0.0.5"});
}

TEST_F(MainWindowTest, AListThatDidNotLoadIsNeverSent) {
    // "after": 1 lets the first getWhiteList through, so the first login loads its row and the
    // next login's read is refused.
    SimulatedPrinter printer({}, R"({"state": {"whiteList": ["10.0.0.1"]},
        "faults": [{"method": "getWhiteList", "action": "result", "code": 5, "after": 1, "times": -1}]})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = logIn(printer);
    QTableWidget* rows = table(window, "tableWidget_whiteList");
    showPage(window, QStringLiteral("安全认证"));
    ASSERT_TRUE(waitFor([rows] { return rows->rowCount() == 1; }));

    // The next login finds no rows of the last one, and its load fails.
    window = logIn(printer);
    EXPECT_EQ(rows->rowCount(), 0);
    showPage(window, QStringLiteral("安全认证"));
    ASSERT_TRUE(waitFor([&printer] { return printer.process().calls("getWhiteList").size() == 2; }));
    // The table was empty before the read, so waiting for zero rows would prove nothing. The pause
    // gives the refused answer time to be handled before the state is checked.
    QTest::qWait(100);
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_FALSE(button(window, "pushButton_whiteListSet")->isEnabled());
    button(window, "pushButton_whiteListSet")->click();
    EXPECT_TRUE(printer.process().calls("setWhiteList").empty());
    // The refusal is told once, so that the empty table does not pass for an empty list.
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("获取安全认证"));
}

// Coming back to a page reads it again: a read that fails there leaves nothing of the last one shown
// or sendable, and a write that got no answer is told as one the printer may still carry out.
TEST_F(MainWindowTest, TimeAndWhiteListShowNothingTheyCouldNotReadAndTellAWriteWithoutAnswer) {
    // The first read of the time and of the white list succeeds and the second is refused, so both
    // pages have something to show before they lose it. syncTime stalls for 2.5 seconds, longer
    // than the one second deadline set below.
    SimulatedPrinter printer({}, R"({"state": {"whiteList": ["10.0.0.1"]}, "faults": [
        {"method": "getTime", "action": "result", "code": 5, "after": 1},
        {"method": "syncTime", "action": "stall", "seconds": 2.5},
        {"method": "getWhiteList", "action": "result", "code": 5, "after": 1}]})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = logIn(printer);
    ASSERT_NE(window, nullptr);
    // Set after the login, so the short limit doesn't apply to the login's own calls. It belongs
    // to no window or login, so the test sets it to 0 again at the end.
    qv::setCallDeadlineSeconds(1);
    auto* time = window->findChild<QLabel*>(QStringLiteral("label_time"));
    ASSERT_TRUE(waitFor([time] { return !time->text().isEmpty(); }));
    QTableWidget* rows = table(window, "tableWidget_whiteList");
    showPage(window, QStringLiteral("安全认证"));
    ASSERT_TRUE(waitFor([rows] { return rows->rowCount() == 1; }));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();

    // The time page was the first one shown and made getTime call 1; coming back makes call 2, the
    // refused one.
    showPage(window, QStringLiteral("时间同步"));
    ASSERT_TRUE(waitFor([&printer] { return printer.process().calls("getTime").size() == 2; }));
    ASSERT_TRUE(waitFor([time] { return time->text() == QStringLiteral("未能读取"); }))
        << time->text().toStdString() << boxes.texts().join('|').toStdString();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("获取时间"));

    boxes.clear();
    button(window, "pushButton_syncTime")->click();
    // No wait is needed: click() returns after the deadline has passed and the box has been
    // answered.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.boxes()[0].text.contains(QStringLiteral("无法确定设置是否已生效")))
        << boxes.boxes()[0].text.toStdString();
    EXPECT_EQ(time->text(), QStringLiteral("未能读取"));
    // The program gave up after one second while the printer stalls for longer, so the printer's
    // record of the call may appear later than the message did.
    ASSERT_TRUE(waitFor([&printer] { return printer.process().calls("syncTime").size() == 1; }));

    boxes.clear();
    showPage(window, QStringLiteral("安全认证"));
    ASSERT_TRUE(waitFor([&printer] { return printer.process().calls("getWhiteList").size() == 2; }));
    // Waiting for zero means something here, because the table held one row until this read
    // failed.
    ASSERT_TRUE(waitFor([rows] { return rows->rowCount() == 0; }));
    EXPECT_FALSE(button(window, "pushButton_whiteListSet")->isEnabled());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("获取安全认证"));
    EXPECT_TRUE(printer.process().calls("setWhiteList").empty());
    qv::setCallDeadlineSeconds(0);
}

TEST_F(MainWindowTest, AWhiteListSentWithoutAnswerIsToldAsOneThePrinterMayStillTake) {
    SimulatedPrinter printer({}, R"({"state": {"whiteList": ["10.0.0.1"]},
        "faults": [{"method": "setWhiteList", "action": "stall", "seconds": 2.5}]})");
    ASSERT_TRUE(printer.running());
    BoxRecorder boxes;
    cManage* window = logIn(printer);
    ASSERT_NE(window, nullptr);
    // One second against a stall of 2.5: the program stops waiting while the printer is still busy
    // with the list, which is the case the message has to describe.
    qv::setCallDeadlineSeconds(1);
    QTableWidget* rows = table(window, "tableWidget_whiteList");
    showPage(window, QStringLiteral("安全认证"));
    ASSERT_TRUE(waitFor([rows] { return rows->rowCount() == 1; }));
    window->findChild<IpAddrEdit*>(QStringLiteral("whiteListAddressEdit"))
        ->setText(QStringLiteral("10.0.0.2"));
    button(window, "whiteListAddButton")->click();
    button(window, "pushButton_whiteListSet")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
    EXPECT_TRUE(boxes.boxes()[0].text.contains(QStringLiteral("打印机可能仍会应用")));
    qv::setCallDeadlineSeconds(0);
    // The printer took it after all: what the message said it might do.
    ASSERT_TRUE(waitFor([&printer] { return printer.process().calls("setWhiteList").size() == 1; }));
    // The stalled call has been recorded by now, so the list read under this new login is the one
    // it left behind, with the address the program had no answer for.
    window = logIn(printer);
    EXPECT_EQ(printerWhiteList(), (QStringList{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(MainWindowTest, PrinterInformationMarksThePrintPortMode) {
    // A printer's state as JSON and the suffix expected after its server version; an empty suffix
    // means the version stands alone.
    struct Case {
        const char* scenario;
        const char* mark;
    };
    // The option arrives as a boolean, a string and a number, so the reading must cope with each.
    // Switched on, it gives (T) under FORWARD and (C) under COMPAT; as 0 it gives no mark.
    const Case cases[] = {
        {R"({"state": {"mode": "FORWARD", "options": {"CompatibilityMode": true}}})", "(T)"},
        {R"({"state": {"mode": "COMPAT", "options": {"CompatibilityMode": "TRUE"}}})", "(C)"},
        {R"({"state": {"options": {"CompatibilityMode": 0}}})", ""},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.scenario);
        SimulatedPrinter printer({}, entry.scenario);
        ASSERT_TRUE(printer.running());
        BoxRecorder boxes;
        cManage* window = logIn(printer);
        ASSERT_NE(window, nullptr);
        QTableWidget* info = window->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        // The window is shared by the cases, so the table may still hold the last case's rows.
        // Emptied first, it can reach seven rows only by being filled anew.
        info->setRowCount(0);
        showPage(window, QStringLiteral("打印机信息"));
        ASSERT_TRUE(waitFor([info] { return info->rowCount() >= 7; }));
        const QString version = app_->loginContext()->serverVersion();
        EXPECT_FALSE(version.isEmpty());
        EXPECT_EQ(info->item(3, 1)->text(), version + QLatin1String(entry.mark));
        EXPECT_EQ(info->item(3, 0)->text(), QStringLiteral("安全固件版本:"));
        EXPECT_FALSE(info->item(2, 1)->text().isEmpty());
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    }
}

TEST(PrinterInformationTest, TonerPercentagesOfLargeCapacitiesAreExact) {
    // The dialog is used alone, fed with JSON and without a printer or login.
    PrinterInfoDialog dialog;
    // The first two capacities are near the 32-bit limit: 2147483647 or 1000000000 times 100 no
    // longer fits an int, so a plain int product would spoil the percentage. The third is small:
    // 50 of 200 is 25%.
    dialog.setDeviceInfo(
        QStringLiteral(R"({"tonerGroup":{"toners":[)"
                       R"({"tonerColor":"black","maxCapacity":2147483647,"suppliesLevel":2147483647},)"
                       R"({"tonerColor":"cyan","maxCapacity":2000000000,"suppliesLevel":1000000000},)"
                       R"({"tonerColor":"yellow","maxCapacity":200,"suppliesLevel":50}]}})"));
    QStringList percentages;
    // Percentages are recognised by their last character and compared in the order the labels are
    // found, which must follow the order of the toners.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text().endsWith(QLatin1Char('%'))) {
            percentages << label->text();
        }
    }
    EXPECT_EQ(percentages, (QStringList{"100%", "50%", "25%"}));
}

} // namespace

namespace {

// Every text a window shows: its title, labels and their tool tips, and table cells.
QString shownTexts(QWidget* window) {
    // findChildren ignores visibility, so texts on pages that are not current are collected too.
    // The line breaks between texts keep two neighbours from forming a match together.
    QStringList texts{window->windowTitle()};
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        texts << label->text() << label->toolTip();
    }
    for (const QTableWidget* table : window->findChildren<QTableWidget*>()) {
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column) {
                if (const QTableWidgetItem* item = table->item(row, column)) {
                    texts << item->text();
                }
            }
        }
    }
    return texts.join(QLatin1Char('\n'));
}

// Printer A answers every call with texts of its own (and its model scans); printer B refuses one of
// the calls a login reads the printer with. After 注销 or the idle lock, the login on B shows nothing
// of A, and decides nothing from it.
TEST_F(MainWindowTest, ANewLoginShowsNothingOfTheLastPrinter) {
    SimulatedPrinter printerA({}, R"({"state": {
        "deviceInfo": {"model": "TX8650cdn", "mac": "AA:AA:AA:AA:AA:0A", "netProtocol": "proto-A",
                       "pageCount": 7777777},
        "versions": {"SERVER": "server-2.4.7-77", "FIRMWARE": "firmware-7.7.7-77"}}})");
    ASSERT_TRUE(printerA.running());
    // Values chosen to be recognisable, so finding one after the login on B can only mean that it
    // was left over from A.
    const QStringList marksOfA{"TX8650cdn", "AA:AA:AA:AA:AA:0A", "proto-A",
                               "7777777",   "server-2.4.7-77",   "firmware-7.7.7-77"};
    struct Way {
        const char* name;
        std::function<void(SetwrightApp&, QWidget*)> leave;
    };
    const Way ways[] = {
        {"注销",
         [](SetwrightApp&, QWidget* window) { menuEntry(window, QStringLiteral("注销"))->trigger(); }},
        {"idle lock",
         [](SetwrightApp& app, QWidget*) {
             app.setLockTimerInterval(100);
             app.startLockTimer();
         }},
    };
    struct Refusal {
        const char* method;
        const char* account;
        // What the login tells it could not read.
        const char* told;
    };
    // The account decides which window opens: root gets the main window, secadm the audit window.
    // A null text means that the login must raise no box at all.
    const Refusal refusals[] = {{"getDeviceInfo", "root", "未能读取打印机的：型号、MAC地址、网络协议"},
                                {"getVersion", "root", "未能读取打印机的：服务版本、机型镜像版本"},
                                {"getDeviceId", "secadm", nullptr}};
    for (const Refusal& refusal : refusals) {
        // One printer B serves both ways of leaving, and "times": -1 keeps the refusal up for the
        // second login as well.
        SimulatedPrinter printerB({}, std::string(R"({"faults": [{"method": ")") + refusal.method +
                                          R"(", "action": "result", "code": 5, "times": -1}]})");
        ASSERT_TRUE(printerB.running());
        const bool audit = std::string(refusal.account) == "secadm";
        // Logs in with the refusal's account and returns the window that opened, or null. For root
        // it also opens the printer information page, where the values of A would be displayed.
        const auto logInTo = [this, &refusal, audit](SimulatedPrinter& printer) -> QWidget* {
            pressLogin(openNetworkLogin(*app_, printer.address(), QString::fromLatin1(refusal.account)));
            if (audit) {
                return auditWindowShown(*app_) ? app_->auditWindowWidget() : nullptr;
            }
            if (!mainWindowShown(*app_)) {
                return nullptr;
            }
            showPage(app_->configurationWindow(), QStringLiteral("打印机信息"));
            return app_->configurationWindow();
        };
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(refusal.method) + " after " + way.name);
            BoxRecorder boxes;
            QWidget* window = logInTo(printerA);
            // A's model must really be on show first; without this, its absence later would prove
            // nothing.
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(
                waitFor([window] { return shownTexts(window).contains(QLatin1String("TX8650cdn")); }));

            way.leave(*app_, window);
            ASSERT_TRUE(waitFor([this] { return loginDialogShown(*app_); }));
            // The interval of 100 would lock the coming login on B almost at once, so the timer is
            // stopped and the long interval set before logging in.
            app_->stopLockTimer();
            app_->setLockTimerInterval(600000);

            // B keeps its call log across both ways of leaving, so a new refusal shows as growth
            // over this count, not as a fixed number.
            const size_t refusedBefore = printerB.process().calls(refusal.method).size();
            window = logInTo(printerB);
            ASSERT_NE(window, nullptr);
            // The refused call has been answered, and what followed it has been shown.
            ASSERT_TRUE(
                waitFor([&] { return printerB.process().calls(refusal.method).size() > refusedBefore; }));
            if (!audit) {
                ASSERT_TRUE(
                    waitFor([&printerB] { return printerB.process().calls("getDeviceInfo").size() >= 2; }));
            }
            QTest::qWait(200);
            const QString shown = shownTexts(window);
            const QSharedPointer<LoginContext> context = app_->loginContext();
            // What the context remembers is checked apart from what the window shows, since later
            // decisions, such as whether to offer the scan page, could use a stale value that is
            // never displayed.
            const QString known =
                QStringList{context->printerModel(), context->deviceMac(), context->firmwareVersion(),
                            context->serverVersion(), context->firmwareModuleVersion}
                    .join('|');
            for (const QString& mark : marksOfA) {
                EXPECT_FALSE(shown.contains(mark)) << mark.toStdString() << " in " << shown.toStdString();
                EXPECT_FALSE(known.contains(mark)) << mark.toStdString() << " in " << known.toStdString();
            }
            if (!audit) {
                // A's model scans; B's is not known, so no scan page.
                for (int i = 0; i < tabs(app_->configurationWindow())->count(); ++i) {
                    EXPECT_NE(tabs(app_->configurationWindow())->tabText(i), QStringLiteral("扫描设置"));
                }
            }
            const QStringList told =
                refusal.told != nullptr ? QStringList{QString::fromUtf8(refusal.told)} : QStringList();
            EXPECT_EQ(boxes.texts(), told);
            // Ends the login on B, so the next turn starts from a closed session and logs in to A
            // afresh.
            closeSession(*app_);
        }
    }
}

// A page's link test that began before the idle lock and fails only after another login began is
// not that login's: the new login goes on, with no message.
TEST_F(MainWindowTest, TheLastLoginsLinkTestLeavesTheNextLoginAlone) {
    SimulatedPrinter printerA;
    SimulatedPrinter printerB;
    ASSERT_TRUE(printerA.running());
    ASSERT_TRUE(printerB.running());
    BoxRecorder boxes;
    cManage* window = logIn(printerA);
    ASSERT_NE(window, nullptr);
    // Waits for the first page to have its time, so that its own reading is over before the link
    // is taken below.
    ASSERT_TRUE(printerTimeShown(*app_));
    // A's link stays busy: the white list page's test waits for it, then fails.
    const std::shared_ptr<Connector> busy = app_->loginContext()->createConnector();
    busy->setUseLockTimeout(4000);
    QString owner;
    // The link is held under this owner until release. The page's test can't get it and waits,
    // which stretches its failure past the lock and into the next login.
    ASSERT_EQ(busy->acquire(owner), 0);
    showPage(window, QStringLiteral("安全认证"));
    // An interval of 100 against a link timeout of 4000 brings the login dialog up well before the
    // waiting test gives up.
    app_->setLockTimerInterval(100);
    app_->startLockTimer();
    ASSERT_TRUE(waitFor([this] { return loginDialogShown(*app_); }));
    app_->stopLockTimer();
    app_->setLockTimerInterval(600000);

    window = logIn(printerB);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitFor(
        [window] {
            // The tests are looked up afresh on each poll, since they come and go as children of
            // the window. The limit of 15000 leaves ample room beyond the 4000 that A's test
            // waits.
            for (const OpenServer* test : window->findChildren<OpenServer*>()) {
                if (test->isRunning()) {
                    return false;
                }
            }
            return true;
        },
        15000));
    // A test that has stopped running may still have its result queued for the window; this lets
    // it be handled before the checks.
    QTest::qWait(200);
    // Released only after the test has ended. Earlier, the test could get the link and succeed,
    // and the late failure would never happen.
    busy->release(owner, false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(loginDialogShown(*app_));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    // The login in force is still B's, so the late result neither closed the window nor replaced
    // the context.
    EXPECT_EQ(app_->loginContext()->host(), printerB.address());
}

} // namespace
