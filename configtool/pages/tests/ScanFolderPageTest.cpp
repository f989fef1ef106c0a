// The scan folder tab and its folder dialog against printer-sim: the folder list and target, the
// append, cover and delete envelopes, the connection test texts, and no password in the log.

#include "PageTestSupport.h"

#include "LoginContext.h"
#include "NetScanSetting.h"
#include "SetwrightApp.h"
#include "SystemFacade.h"
#include "folderDialog.h"
#include "FacadeCall.h"
#include "widgets/CSwitchWidget.h"
#include "widgets/PushButton.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// Only beta is active, so the page must offer it as the current target. Both passwords begin with
// "Secret-", so one search of the log finds either of them. Ports are texts here and data ports
// are numbers.
const char* const kFolders = R"({"state": {"options": {"scanFolder": true}, "tables": {"scanFolder": [
    {"name":"alpha","type":"smb","address":"10.0.0.5","port":"445","pathName":"/scans","loginName":"u",
     "loginPassword":"Secret-Alpha","dataPortMin":45000,"dataPortMax":46000,"active":false},
    {"name":"beta","type":"ftp","address":"10.0.0.6","port":"21","pathName":"/in","loginName":"v",
     "loginPassword":"Secret-Beta","dataPortMin":45100,"dataPortMax":45900,"active":true}]}}})";

// Keeps every debug line while it lives.
class LogCapture {
public:
    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
    // writes to the static list instead. Clearing the list first keeps the lines of an earlier
    // capture out of this one. Messages are not passed on to the previous handler while the
    // capture lives.
    LogCapture() {
        lines().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { lines().append(text); });
    }
    // Puts back the handler found at construction, so captures that overlap have to end in the
    // reverse order of their start.
    ~LogCapture() { qInstallMessageHandler(previous_); }
    // One list shared by all captures. As a function-local static it is built on first use and is
    // still there after a capture has ended.
    static QStringList& lines() {
        static QStringList kept;
        return kept;
    }

private:
    QtMessageHandler previous_;
};

// Finds the table by type alone, which is enough as long as the page has a single QTableWidget.
// The pointer is null when there is none, and callers use it unchecked.
QTableWidget* table(NetScanSetting& page) {
    return page.findChild<QTableWidget*>();
}

QComboBox* combo(NetScanSetting& page) {
    return page.findChild<QComboBox*>();
}

// Looks among the page's own buttons by caption. Buttons of the class PushButton are passed over
// because the table's row buttons are of that class, so a row caption can never be taken for a
// page action. Returns null when nothing matches.
QPushButton* pageButton(NetScanSetting& page, const QString& text) {
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == text && qobject_cast<PushButton*>(button) == nullptr) {
            return button;
        }
    }
    return nullptr;
}

// Column 3 holds the row's buttons; columns 0 to 2 hold the name, address and type.
PushButton* rowButton(NetScanSetting& page, int row, const QString& text) {
    return cellButton(table(page), row, 3, text);
}

// Fills the new folder dialog with the folder "gamma" and saves it.
void saveGamma(QDialog* dialog) {
    // The port and data port fields are left alone on purpose: the append test expects the
    // dialog's own 445 and 45000 to arrive at the printer. The login name is not filled in either.
    child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral("gamma"));
    child<QLineEdit>(dialog, "hostEdit")->setText(QStringLiteral("10.0.0.7"));
    child<QLineEdit>(dialog, "pathEdit")->setText(QStringLiteral("/g"));
    child<QLineEdit>(dialog, "passwordEdit")->setText(QStringLiteral("pw"));
    child<QPushButton>(dialog, "saveButton")->click();
}

// The printer's folders as a new login reads them.
ShareFolderConfigList printerFolders() {
    // The read goes through a fresh login and a facade of its own, so the result is what the
    // printer holds and not what the page remembers. It also leaves a live login behind, which the
    // later steps of a test go on with after a save has ended the previous one. EXPECT is used
    // because ASSERT needs a function returning void.
    EXPECT_TRUE(logInAgain());
    const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
    SystemFacade facade(context);
    std::string text;
    EXPECT_EQ(facade.exportTableData(context->token(), "scanFolder", text), 0);
    ShareFolderConfigList folders;
    folders.addFromTable(QByteArray::fromStdString(text));
    return folders;
}

// The option as a new login reads it.
QJsonValue printerSwitch() {
    // The value is returned as JSON and not as a bool, so that true, false, null and an absent
    // option remain four different answers for the comparison.
    EXPECT_TRUE(logInAgain());
    const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
    SystemFacade facade(context);
    std::string text;
    EXPECT_EQ(facade.getOption(context->token(), {QStringLiteral("scanFolder")}, text), 0);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value(QLatin1String("scanFolder"));
}

CSwitchWidget* functionSwitch(NetScanSetting& page) {
    return page.findChild<CSwitchWidget*>();
}

// Matches the start of the text only, because the switch's caption gets a "not read" remark when
// its read fails and must still be found then.
QLabel* pageLabel(NetScanSetting& page, const QString& start) {
    for (QLabel* label : page.findChildren<QLabel*>()) {
        if (label->text().startsWith(start)) {
            return label;
        }
    }
    return nullptr;
}

class ScanFolderPageTest : public PageTest {
protected:
    // Empties the page and then reads the folders and the switch, as one visit to it. The folders
    // are exported once per call, which a fault with an "after" count relies on.
    void load(NetScanSetting& page) {
        page.clearFolders();
        page.loadFolders();
        page.loadFunctionSwitch();
    }
};

// Coming back to the page reads the folders again: when that read fails, the folders of the last
// one are neither shown nor offered for saving, and the page says so once.
TEST_F(ScanFolderPageTest, FoldersOfAnEarlierReadGoWhenTheNextReadFails) {
    // The faults are inserted before the last closing brace, so "faults" becomes a sibling of
    // "state" in the scenario. With "after" at 1 the first export succeeds and the second is
    // answered with code 5.
    SimulatedPrinter printer(
        {}, std::string(kFolders).insert(
                std::string(kFolders).rfind('}'),
                R"(, "faults": [{"method": "exportTableData", "action": "result", "code": 5, "after": 1}])"));
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    NetScanSetting page;
    load(page);
    // The first read must have filled the table, the target list and the switch; otherwise finding
    // them empty later would prove nothing.
    ASSERT_EQ(table(page)->rowCount(), 2);
    ASSERT_GT(combo(page)->count(), 0);
    ASSERT_TRUE(functionSwitch(page)->isKnown());
    // Called without clearFolders, so the emptying checked next has to come from the failed read
    // itself.
    page.loadFolders();
    EXPECT_EQ(table(page)->rowCount(), 0);
    EXPECT_EQ(combo(page)->count(), 0);
    // Nor is the switch of the last visit shown as the printer's.
    EXPECT_FALSE(functionSwitch(page)->isKnown());
    // The successful load raised no box, so the single one here belongs to the failed read. The
    // check is an ASSERT because the next line indexes the list.
    ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("扫描设置"));
    // QAbstractButton::click does nothing on a disabled button, so the check below holds whether
    // the page disables the button or finds no folder to save.
    pageButton(page, QStringLiteral("保存"))->click();
    EXPECT_TRUE(printer.process().calls("importTableData").empty());
}

TEST_F(ScanFolderPageTest, FoldersAreListedAndTheTargetChosenWithoutPasswordsInTheLog) {
    SimulatedPrinter printer({}, kFolders);
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    // Declared before the page, so it catches the lines of the page's construction and loading,
    // and is destroyed after the page.
    LogCapture log;
    NetScanSetting page;
    load(page);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    ASSERT_EQ(table(page)->rowCount(), 2);
    EXPECT_EQ(table(page)->item(1, 1)->text(), QStringLiteral("10.0.0.6"));
    // Three entries are the "无" choice and the two folders, so a folder's index in the list is its
    // table row plus one.
    ASSERT_EQ(combo(page)->count(), 3);
    EXPECT_EQ(combo(page)->itemText(0), QStringLiteral("无"));
    EXPECT_EQ(combo(page)->currentText(), QStringLiteral("beta"));
    saveScreenshot(&page, QStringLiteral("scan-folder-page"));

    // "无" sends nothing.
    combo(page)->setCurrentIndex(0);
    pageButton(page, "保存")->click();
    EXPECT_TRUE(printer.process().calls("importTableData").empty());

    // The spy has to exist before the save, since it counts only signals sent after it was
    // connected. Saving a new target ends the login, hence the one logout expected below.
    QSignalSpy logouts(SetwrightApp::instance(), &SetwrightApp::logout);
    // Index 1 is alpha, as index 0 is "无".
    combo(page)->setCurrentIndex(1);
    pageButton(page, "保存")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(logouts.count(), 1);
    // Making alpha the target must also take the mark from beta, so that two folders are never
    // active together.
    EXPECT_TRUE(page.folders().folder("alpha").isActive());
    EXPECT_FALSE(page.folders().folder("beta").isActive());
    // Besides checking the printer, this logs in again, so the deletion below runs on a live
    // login.
    EXPECT_TRUE(printerFolders().folder("alpha").isActive());

    // The delete envelope: asked first, then gone from the printer, the list and the table.
    boxes.clear();
    // Row 1 is beta. Two boxes are expected: the question first and the result after it.
    rowButton(page, 1, "删除")->click();
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("是否确定删除\"beta\"?"));
    EXPECT_FALSE(printerFolders().contains("beta"));
    EXPECT_EQ(table(page)->rowCount(), 1);
    // What remains is "无" and alpha.
    EXPECT_EQ(combo(page)->count(), 2);

    // Pressed for its log lines: the connection test works with the folder's password too, so its
    // output has to be in the capture before the search below.
    rowButton(page, 0, "测试")->click();
    const QString logged = LogCapture::lines().join('\n');
    // These three names prove that the capture saw loading, saving and deleting. Without them the
    // password check would also pass on an empty log.
    EXPECT_TRUE(logged.contains("getFolderConfig"));
    EXPECT_TRUE(logged.contains("onSaveButton"));
    EXPECT_TRUE(logged.contains("onDelButton"));
    EXPECT_FALSE(logged.contains("Secret-")) << logged.toStdString();
}

TEST_F(ScanFolderPageTest, TheConnectionTestNamesTheFolder) {
    // 0 stands for success and 20005 for a failed connection. The result is part of the
    // simulator's state, so each one needs a printer of its own.
    for (int result : {0, 20005}) {
        SimulatedPrinter printer(
            {},
            std::string(R"({"state": {"testConnectResult": )") + std::to_string(result) +
                R"(, "tables": {"scanFolder": [{"name":"alpha","type":"smb","address":"10.0.0.5","port":"445"}]}}})");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        NetScanSetting page;
        load(page);
        rowButton(page, 0, "测试")->click();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("文件夹连接测试"));
        EXPECT_EQ(boxes.boxes()[0].text, result == 0 ? QStringLiteral("\"alpha\"连接测试成功")
                                                     : QStringLiteral("\"alpha\"连接测试失败"));
        // The login context belongs to the application and outlives this round's printer. Dropping
        // its connectors while the printer still runs keeps the next round from starting with
        // connections to the old one.
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

TEST_F(ScanFolderPageTest, AnEmptyTableLeavesNoTargetAndTheSwitchDisablesThePage) {
    // The option is the text "false" here and not a JSON boolean, and the state names no folders.
    SimulatedPrinter printer({}, R"({"state": {"options": {"scanFolder": "false"}}})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    NetScanSetting page;
    load(page);
    EXPECT_EQ(table(page)->rowCount(), 0);
    EXPECT_EQ(combo(page)->count(), 0);
    EXPECT_FALSE(combo(page)->isEnabled());
    EXPECT_FALSE(pageButton(page, "新增")->isEnabled());
    // Calls the page's handler directly with the new state instead of pressing the switch.
    page.onFunConfig(true);
    // The one box comes from the change. The load raised none, so the textual "false" counted as a
    // value read and not as a failed read.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    // The target list is enabled by the switch alone, although it still has no entries.
    EXPECT_TRUE(combo(page)->isEnabled());
}

// The switch shows only what the printer holds: a read refused, answered without the option or cut
// leaves it neither on nor off with the page's actions disabled and one message; a refused write
// puts it back; a write without an answer leaves it not read.
TEST_F(ScanFolderPageTest, TheSwitchShowsOnlyWhatThePrinterHolds) {
    struct Case {
        const char* name;
        // The printer's "scanFolder" as a JSON text, and the faults.
        const char* held;
        // A JSON array pasted as it stands into the scenario; "[]" means that the printer answers
        // normally.
        const char* faults;
        // Whether the read gives a value; whether the user then flips the switch.
        bool read;
        bool flip;
        // After it all: whether the switch shows a value and which, what the printer holds, and part
        // of the last box's text.
        bool known;
        bool shown;
        const char* printerAfter;
        const char* told;
        bool writeStalls;
    };
    // Four rows fail the read and four flip a switch that was read as on. "Write cut" and "write
    // stalled" leave the printer at different values, true and false, yet the page must show the
    // switch as not read in both, because without an answer it cannot tell which one holds.
    const Case cases[] = {
        {"read refused", "false", R"([{"method": "getOption", "action": "result", "code": 5}])", false, false,
         false, false, "false", "未能读取功能开关", false},
        {"read answered without the option", "null", "[]", false, false, false, false, "null", "未能读取功能开关",
         false},
        {"read answered without its response", "false", R"([{"method": "getOption", "action": "noField"}])",
         false, false, false, false, "false", "未能读取功能开关", false},
        {"read cut", "true", R"([{"method": "getOption", "action": "close"}])", false, false, false, false,
         "true", "未能读取功能开关", false},
        {"write refused", "true", R"([{"method": "setOption", "action": "result", "code": 5}])", true, true, true,
         true, "true", "", false},
        {"write cut", "true", R"([{"method": "setOption", "action": "close"}])", true, true, false, false, "true",
         "无法确定设置是否已生效", false},
        {"write stalled", "true", R"([{"method": "setOption", "action": "stall", "seconds": 2.5}])", true, true,
         false, false, "false", "无法确定设置是否已生效", true},
        {"write taken", "true", "[]", true, true, true, false, "false", "", false},
    };
    // One second is shorter than the 2.5 seconds of the stalled write, so the page gives up on
    // that call before the printer answers it.
    qv::setCallDeadlineSeconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The held value is pasted in as raw JSON, so null and the booleans keep their type. The
        // folder is complete, so the state of the page's actions depends on the switch and not on
        // a value missing from the row.
        SimulatedPrinter printer(
            {}, std::string(R"({"state": {"options": {"scanFolder": )") + c.held +
                    R"(}, "tables": {"scanFolder": [{"name":"alpha","type":"smb","address":"10.0.0.5","port":"445",
                    "pathName":"/s","loginName":"u","loginPassword":"p","dataPortMin":45000,"dataPortMax":46000,
                    "active":true}]}}, "faults": )" +
                    c.faults + "}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        NetScanSetting page;
        // Nothing of the printer is known before the read: the switch is not shown on.
        EXPECT_FALSE(functionSwitch(page)->isKnown());
        EXPECT_FALSE(pageButton(page, "新增")->isEnabled());
        load(page);
        // Lets the event loop run briefly, so that work queued by the load is done before the
        // widgets are checked.
        QTest::qWait(1);
        ASSERT_EQ(table(page)->rowCount(), 1);
        EXPECT_EQ(functionSwitch(page)->isKnown(), c.read);
        EXPECT_EQ(pageLabel(page, "功能开关")->text().contains(QStringLiteral("未能读取")), !c.read);
        // A failed read must leave at least one marked caption, and that caption must not be cut
        // off. After a good read the lower bound is 0, which asks for none.
        EXPECT_GE(expectMarkedCaptionsShowWhole(&page), int{!c.read});
        if (!c.read) {
            // Wrapped in std::string because comparing two char pointers would compare addresses
            // and not the text.
            if (std::string(c.name) == "read refused") {
                saveScreenshot(&page, QStringLiteral("scan-folder-page-switch-not-read"));
            }
            ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
            EXPECT_TRUE(boxes.boxes()[0].text.contains(QString::fromUtf8(c.told)))
                << boxes.boxes()[0].text.toStdString();
            for (const char* action : {"保存", "新增"}) {
                EXPECT_FALSE(pageButton(page, action)->isEnabled()) << action;
            }
            for (const char* action : {"测试", "编辑", "删除"}) {
                EXPECT_FALSE(rowButton(page, 0, action)->isEnabled()) << action;
            }
            // A press on a switch that was not read sends nothing.
            QTest::mouseClick(functionSwitch(page), Qt::LeftButton);
            // The press must not make the switch look on or off either, and the count further down
            // shows that it adds no second message.
            EXPECT_FALSE(functionSwitch(page)->isKnown());
            EXPECT_TRUE(printer.process().calls("setOption").empty());
            EXPECT_EQ(boxes.boxes().size(), 1u);
        } else {
            EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
            // Each row with a successful read starts from a printer that holds true, so the switch
            // has to be on here.
            EXPECT_TRUE(functionSwitch(page)->isChecked());
            EXPECT_TRUE(pageButton(page, "新增")->isEnabled());
        }
        if (c.flip) {
            // The same press that did nothing on an unread switch now turns it off and sends the
            // write. The read raised no box, so the one expected next belongs to the write, also
            // when the printer accepts it.
            QTest::mouseClick(functionSwitch(page), Qt::LeftButton);
            ASSERT_EQ(boxes.boxes().size(), 1u) << boxes.texts().join('|').toStdString();
            EXPECT_TRUE(boxes.boxes().back().text.contains(QString::fromUtf8(c.told)))
                << boxes.boxes().back().text.toStdString();
        }
        EXPECT_EQ(functionSwitch(page)->isKnown(), c.known);
        if (c.known) {
            EXPECT_EQ(functionSwitch(page)->isChecked(), c.shown);
        }
        // The page's actions only while the switch is known to be on.
        const bool usable = c.known && c.shown;
        // Only "write refused" ends with the actions usable: the switch goes back to on. "Write
        // taken" ends known but off, and the other rows end not known.
        EXPECT_EQ(pageButton(page, "新增")->isEnabled(), usable);
        EXPECT_EQ(pageButton(page, "保存")->isEnabled(), usable);
        EXPECT_EQ(rowButton(page, 0, "测试")->isEnabled(), usable);
        EXPECT_EQ(rowButton(page, 0, "删除")->isEnabled(), usable);
        // The switch itself remains enabled in every row, even where its value is not known and
        // the actions around it are disabled.
        EXPECT_TRUE(functionSwitch(page)->isEnabled());
        if (c.writeStalls) {
            // The page stopped waiting after one second while the printer was still in its 2.5
            // second stall. The value may be read only after the printer has dealt with the late
            // write; read earlier, it could still be true.
            ASSERT_TRUE(waitFor([&printer] { return printer.process().calls("setOption").size() == 1; }));
        }
        QTest::qWait(1);
        // QJsonDocument parses only an object or an array at the top level, so the bare expected
        // value is wrapped: "false" becomes "[false]" and at(0) takes it out again.
        EXPECT_EQ(printerSwitch(), QJsonDocument::fromJson(QByteArray("[") + c.printerAfter + "]").array().at(0));
        // A new login shows nothing of this printer's folders or switch before its own reads.
        page.clearFolders();
        EXPECT_EQ(table(page)->rowCount(), 0);
        EXPECT_EQ(combo(page)->count(), 0);
        EXPECT_FALSE(functionSwitch(page)->isKnown());
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
    // The deadline set before the loop is not bound to an object of this test, so it has to be
    // reset by hand for the tests that follow.
    qv::setCallDeadlineSeconds(0);
}

TEST_F(ScanFolderPageTest, TheDialogAppendsAndCovers) {
    SimulatedPrinter printer({}, kFolders);
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    NetScanSetting page;
    load(page);

    // Registered before the click, because the click opens the dialog and returns only when the
    // dialog has closed.
    onNextDialog(saveGamma);
    pageButton(page, "新增")->click();
    ASSERT_EQ(table(page)->rowCount(), 3);
    const ScanFolderConfig gamma = printerFolders().folder("gamma");
    EXPECT_EQ(gamma.pathName(), QStringLiteral("/g"));
    // saveGamma typed neither this port nor the data port, so 445 and 45000 are what the dialog
    // offers for a new folder.
    EXPECT_EQ(gamma.port(), 445);
    EXPECT_EQ(gamma.dataPortMin(), 45000);
    EXPECT_EQ(gamma.loginPassword(), QStringLiteral("pw"));

    // In an edit the name is read-only, so the save covers the folder of that name and cannot
    // create a second one. Choosing ftp also replaces alpha's port 445 by 21, without the port
    // field being touched.
    onNextDialog([](QDialog* dialog) {
        EXPECT_TRUE(child<QLineEdit>(dialog, "nameEdit")->isReadOnly());
        child<QRadioButton>(dialog, "ftpButton")->click();
        EXPECT_EQ(child<QLineEdit>(dialog, "portEdit")->text(), QStringLiteral("21"));
        child<QPushButton>(dialog, "saveButton")->click();
    });
    // Row 0 is alpha. The login it needs is the one that printerFolders made above.
    rowButton(page, 0, "编辑")->click();
    EXPECT_EQ(printerFolders().folder("alpha").type(), QStringLiteral("ftp"));
    EXPECT_EQ(printerFolders().folder("alpha").port(), 21);
    // The row must show the new type at once, without the page loading its folders again.
    EXPECT_EQ(table(page)->item(0, 2)->text(), QStringLiteral("ftp"));
}

// Finds a folder's row by the name in column 0. A cell may have no item, hence the null check.
// Returns -1 when the name is not listed, and the caller passes the result on unchecked.
int rowOf(NetScanSetting& page, const QString& name) {
    for (int row = 0; row < table(page)->rowCount(); ++row) {
        if (table(page)->item(row, 0) != nullptr && table(page)->item(row, 0)->text() == name) {
            return row;
        }
    }
    return -1;
}

// The printer sends a port as a JSON number or as a decimal text: either way the folder keeps its
// ports when it becomes the target and when the dialog saves it.
TEST_F(ScanFolderPageTest, NumericAndTextualPortsSurviveATargetChangeAndASave) {
    // The two folders mirror each other: "num" has a numeric port and textual data ports, "txt"
    // the reverse. Port 2121 differs from the 21 the dialog sets for ftp, so a port replaced by
    // that default would be noticed.
    const char* const scenario = R"({"state": {"options": {"scanFolder": true}, "tables": {"scanFolder": [
        {"name":"num","type":"ftp","address":"10.0.0.5","port":2121,"pathName":"/a","loginName":"u",
         "loginPassword":"p","dataPortMin":"45000","dataPortMax":"46000","active":false},
        {"name":"txt","type":"ftp","address":"10.0.0.6","port":"2121","pathName":"/b","loginName":"v",
         "loginPassword":"q","dataPortMin":45100,"dataPortMax":45900,"active":true}]}}})";
    // The data port bounds expected for each folder; the port is 2121 for both.
    const std::pair<const char*, std::pair<int, int>> folders[] = {{"num", {45000, 46000}},
                                                                   {"txt", {45100, 45900}}};
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.first);
        const QString name = QLatin1String(folder.first);
        SimulatedPrinter printer({}, scenario);
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        // Both ways of saving are held to the same values. An empty problem() says that the folder
        // read back is still one the page would accept for sending.
        const auto expectKept = [&name, &folder](const ScanFolderConfig& stored) {
            EXPECT_EQ(stored.port(), 2121);
            EXPECT_EQ(stored.dataPortMin(), folder.second.first);
            EXPECT_EQ(stored.dataPortMax(), folder.second.second);
            EXPECT_TRUE(stored.problem().isEmpty()) << stored.problem().toStdString();
            EXPECT_EQ(stored.name(), name);
        };
        {
            NetScanSetting page;
            load(page);
            combo(page)->setCurrentIndex(combo(page)->findText(name));
            pageButton(page, "保存")->click();
            // One import is expected for either folder, also for "txt", which was the target
            // already: saving the current target again is still sent.
            ASSERT_EQ(printer.process().calls("importTableData").size(), 1u)
                << boxes.texts().join('|').toStdString();
            const ScanFolderConfig stored = printerFolders().folder(name);
            expectKept(stored);
            EXPECT_TRUE(stored.isActive());
        }
        // A second page reads the folders back from the printer, so the dialog starts from what
        // the first save stored. It runs on the login that printerFolders made.
        NetScanSetting page;
        load(page);
        onNextDialog([](QDialog* dialog) {
            // The field shows the same decimal text whether the port first came as a number or as
            // a text.
            EXPECT_EQ(child<QLineEdit>(dialog, "portEdit")->text(), QStringLiteral("2121"));
            child<QPushButton>(dialog, "saveButton")->click();
        });
        rowButton(page, rowOf(page, name), "编辑")->click();
        // The count includes the target change above, so the dialog's save adds exactly one
        // import.
        EXPECT_EQ(printer.process().calls("importTableData").size(), 2u)
            << boxes.texts().join('|').toStdString();
        expectKept(printerFolders().folder(name));
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

// A folder the printer holds with a port or host outside its form is neither made the target nor
// tested: either would send it back changed (a port as 0).
TEST_F(ScanFolderPageTest, FoldersOutsideTheFormsAreNotSentBack) {
    struct Case {
        const char* fields;
        const char* problem;
    };
    const Case cases[] = {
        {R"("address":"10.0.0.5","port":"2121abc")", "打印机的文件夹中这些值不是数字:port"},
        {R"("address":"10.0.0.5","port":"02121")", "打印机的文件夹中这些值不是数字:port"},
        {R"("address":"10.0.0.5","port":" 2121")", "打印机的文件夹中这些值不是数字:port"},
        {R"("address":"10.0.0.5","port":21.5)", "打印机的文件夹中这些值不是数字:port"},
        {R"("address":"10.0.0.5")", "打印机的文件夹中这些值不是数字:port"},
        {R"("address":"10.0.0.5","port":0)", "端口无效(1-65535):0"},
        {R"("address":"10.0.0.5","port":"99999")", "端口无效(1-65535):99999"},
        {R"("address":"010.0.0.5","port":445)", "主机IP错误:010.0.0.5"},
        {R"("address":"10.0.0.256","port":445)", "主机IP错误:10.0.0.256"},
        {R"("address":" 10.0.0.5","port":445)", "主机IP错误: 10.0.0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        SimulatedPrinter printer(
            {}, std::string(R"({"state": {"options": {"scanFolder": true}, "tables": {"scanFolder": [
            {"name":"bad","type":"smb","pathName":"/a","loginName":"u","loginPassword":"p",)") +
                    c.fields + "}]}}}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        BoxRecorder boxes;
        NetScanSetting page;
        load(page);
        // "无" comes first in the list, so the folder is looked up by its text.
        combo(page)->setCurrentIndex(combo(page)->findText(QStringLiteral("bad")));
        pageButton(page, "保存")->click();
        ASSERT_EQ(boxes.boxes().size(), 1u);
        EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("扫描设置"));
        // The page puts the folder's name in quotes before the problem, so the user can tell which
        // folder is meant.
        EXPECT_EQ(boxes.boxes()[0].text.toStdString(), std::string("\"bad\": ") + c.problem);
        rowButton(page, 0, "测试")->click();
        ASSERT_EQ(boxes.boxes().size(), 2u);
        // The connection test must refuse with the same text as the save, and neither of them may
        // have called the printer.
        EXPECT_EQ(boxes.boxes()[1].text, boxes.boxes()[0].text);
        EXPECT_TRUE(printer.process().calls("importTableData").empty());
        EXPECT_TRUE(printer.process().calls("testConnect").empty());
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

// The folder dialog checks what its fields show, however it got there: a host or port outside its
// form is refused with its message and nothing is sent; typing cannot make one.
TEST_F(ScanFolderPageTest, TheDialogTakesHostsAndPortsOnlyInTheirForms) {
    SimulatedPrinter printer({}, kFolders);
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    NetScanSetting page;
    load(page);
    struct Case {
        const char* host;
        const char* port;
        const char* low;
        const char* high;
        const char* error;
    };
    // Each row has one field outside its form and the others valid, so the message shows which
    // check answered.
    const Case cases[] = {
        {"010.0.0.7", "445", "45000", "46000", "主机IP错误"},
        {"10.0.0.256", "445", "45000", "46000", "主机IP错误"},
        {"+10.0.0.7", "445", "45000", "46000", "主机IP错误"},
        {" 10.0.0.7", "445", "45000", "46000", "主机IP错误"},
        {"\xEF\xBC\x91\xEF\xBC\x90.0.0.7", "445", "45000", "46000", "主机IP错误"},
        {"10.0.0.7", "0", "45000", "46000", "端口无效(1-65535)"},
        {"10.0.0.7", "99999", "45000", "46000", "端口无效(1-65535)"},
        {"10.0.0.7", "0445", "45000", "46000", "端口无效(1-65535)"},
        {"10.0.0.7", "+445", "45000", "46000", "端口无效(1-65535)"},
        {"10.0.0.7", "445", "+45000", "46000", "端口最小值范围异常"},
        {"10.0.0.7", "445", "45000", "046000", "端口最大值范围异常"},
    };
    // The dialog stays open for all rows, so a refused save must leave it usable. Capturing the
    // table by reference is fine because the lambda runs inside the click below.
    onNextDialog([&cases](QDialog* dialog) {
        child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral("gamma"));
        child<QLineEdit>(dialog, "pathEdit")->setText(QStringLiteral("/g"));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.host) + " " + c.port + " " + c.low + "-" + c.high);
            // setText is not filtered by a validator as typing is, so these values reach the check
            // made on saving. fromUtf8 is needed because one host has bytes outside ASCII.
            child<QLineEdit>(dialog, "hostEdit")->setText(QString::fromUtf8(c.host));
            child<QLineEdit>(dialog, "portEdit")->setText(QLatin1String(c.port));
            child<QLineEdit>(dialog, "dataPortMinEdit")->setText(QLatin1String(c.low));
            child<QLineEdit>(dialog, "dataPortMaxEdit")->setText(QLatin1String(c.high));
            child<QPushButton>(dialog, "saveButton")->click();
            EXPECT_EQ(child<QLabel>(dialog, "errorLabel")->text().toStdString(), c.error);
            // The result is still 0, so the refused save did not accept the dialog.
            EXPECT_EQ(dialog->result(), 0);
        }
        // Typed, the leading zeros never enter the host field.
        QLineEdit* host = child<QLineEdit>(dialog, "hostEdit");
        host->clear();
        QTest::keyClicks(host, QStringLiteral("010.0.0.7"));
        EXPECT_EQ(host->text(), QStringLiteral("0.0.0.7"));
        // Closing the dialog ends its event loop, so the click that opened it can return.
        child<QPushButton>(dialog, "cancelButton")->click();
    });
    pageButton(page, "新增")->click();
    EXPECT_TRUE(printer.process().calls("importTableData").empty());
    EXPECT_TRUE(printer.process().calls("testConnect").empty());
}

TEST_F(ScanFolderPageTest, AnInvalidTokenIsNoSavedFolder) {
    // The login works and the import alone is answered with 10007, so the failure reaches the page
    // in the middle of a save.
    SimulatedPrinter printer(
        {}, R"({"faults": [{"method": "importTableData", "action": "result", "code": 10007}]})");
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    BoxRecorder boxes;
    NetScanSetting page;
    load(page);
    onNextDialog(saveGamma);
    pageButton(page, "新增")->click();
    // The folder may enter the page's list only after the printer has taken it; a refused save
    // must leave both the list and the table without it.
    EXPECT_FALSE(page.folders().contains("gamma"));
    EXPECT_EQ(table(page)->rowCount(), 0);
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(boxes.boxes().back().icon, QMessageBox::Critical);
}

TEST_F(ScanFolderPageTest, TheDialogChecksItsFormInOrder) {
    // The dialog is built here without a page or a printer. A list with "alpha" in it is what the
    // check for duplicate names needs.
    ShareFolderConfigList folders;
    ScanFolderConfig existing;
    existing.setName(QStringLiteral("alpha"));
    folders.add(existing);
    struct Case {
        const char* name;
        const char* host;
        const char* path;
        const char* low;
        const char* high;
        const char* error;
    };
    // With 45000 for both bounds the message is about the maximum, so the maximum's own range is
    // checked before the two are compared. 45500 and 45400 are each in range but reversed, which
    // gives the message about the pair. 45999 and 46000 pass.
    const Case cases[] = {
        {"alpha", "10.0.0.5", "/p", "45000", "46000", "名称重复"},
        {"n", "10.0.0.", "/p", "45000", "46000", "主机IP错误"},
        {"", "10.0.0.5", "/p", "45000", "46000", "请输入名称"},
        {"n", "10.0.0.5", "", "45000", "46000", "路径为空"},
        {"n", "10.0.0.5", "/p", "45000", "45000", "端口最大值范围异常"},
        {"n", "10.0.0.5", "/p", "45500", "45400", "端口范围异常"},
        {"n", "10.0.0.5", "/p", "45999", "46000", ""},
    };
    for (const Case& entry : cases) {
        // The port is set beforehand because the rows do not fill in that field. A new dialog per
        // row keeps the error of one row from showing in the next.
        ScanFolderConfig fresh;
        fresh.setType(QStringLiteral("smb"));
        fresh.setPort(445);
        folderDialog dialog(false, &folders, fresh);
        child<QLineEdit>(&dialog, "nameEdit")->setText(QString::fromUtf8(entry.name));
        child<QLineEdit>(&dialog, "hostEdit")->setText(QLatin1String(entry.host));
        child<QLineEdit>(&dialog, "pathEdit")->setText(QLatin1String(entry.path));
        child<QLineEdit>(&dialog, "dataPortMinEdit")->setText(QLatin1String(entry.low));
        child<QLineEdit>(&dialog, "dataPortMaxEdit")->setText(QLatin1String(entry.high));
        const QString error = QString::fromUtf8(entry.error);
        if (error.isEmpty()) {
            // The valid row is not saved, since its save would go on to the printer. isHidden is
            // asked because the dialog is never shown: isVisible would be false for the label in
            // any case.
            EXPECT_TRUE(child<QLabel>(&dialog, "errorLabel")->isHidden()) << entry.name;
            continue;
        }
        // Without a printer behind the session, only the form's checks can answer.
        child<QPushButton>(&dialog, "saveButton")->click();
        EXPECT_EQ(child<QLabel>(&dialog, "errorLabel")->text(), error) << entry.error;
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    // The static check wants four complete parts: a trailing dot with nothing after it and a part
    // of four digits both fail.
    EXPECT_FALSE(folderDialog::isValidAddress("1.2.3."));
    EXPECT_TRUE(folderDialog::isValidAddress("1.2.3.4"));
    EXPECT_FALSE(folderDialog::isValidAddress("1.2.3.4444"));
}

} // namespace
