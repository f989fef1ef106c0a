// The status window, its status texts and toner table, and the tray controller, on Qt's offscreen
// platform; the toner texts and status codes of the window tests come from printer-sim.
#include "AboutDialog.h"
#include "AgentSettingsStore.h"
#include "AgentTestSupport.h"
#include "ClientTestSupport.h"
#include "DatabaseTestSupport.h"
#include "FakeUsbBus.h"
#include "ListenPrinterStatus.h"
#include "PrintAgentClient.h"
#include "PrinterContextManager.h"
#include "SimulatorProcess.h"
#include "Status.h"
#include "widgets/tests/MarkupTexts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>

namespace {

// The start of the text for a code without a table entry; the code and a closing bracket follow.
// It ends in the opening bracket, so a table text with similar wording does not match it.
const QString kDefaultPrefix = QStringLiteral("未知错误，请重新启动或呼叫维修(");

TEST(StatusTextsTest, TableEntriesAndTheDefaultText) {
    // Two texts differ from the usual form: 200000 carries no code in brackets, and 200081 has a
    // space before its bracket. Both are expected exactly so.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {10000, "打印机状态正常(10000)"},
        {10003, "紧急警告(10003)"},
        {20003, "打印机墨粉即将耗尽(20003)"},
        {20015, "打印机超期保养(20015)"},
        {30001, "网络连接失败，请检查网络连接(30001)"},
        {30007, "打印机启动服务中，请稍后(30007)"},
        {200000, "多页进纸错误，请打开前盖清除纸张"},
        {200081, "请装入纸张到纸盒1 (200081)"},
        {200302, "卡纸，请打开纸盒 1 并清除卡纸(200302)"},
        {201610, "错误，请重新启动MFP(201610)"},
        {205101, "打印机模块错误，请重新启动或呼叫维修(205101)"},
        {302651, "错误，请重新启动MFP(302651)"},
        {500002, "DHCP 没有回应，请检查网络设定(500002)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Status::getStatusText(c.code), QString::fromUtf8(c.text)) << c.code;
    }
    // Mostly neighbours of known codes, such as 20016 just after 20015 and 500003 just after
    // 500002, together with zero and a negative number. They must get the default text with their
    // own number in it.
    for (int code : {200002, 10009, 20000, 20016, 30000, 30003, 30008, 0, -1, 999999, 500003}) {
        EXPECT_EQ(Status::getStatusText(code), kDefaultPrefix + QString::number(code) + ")") << code;
    }
}

TEST(StatusTextsTest, EveryTableTextButOneEndsWithItsCode) {
    // The table holds 106 codes between 10000 and 500002; counting the ones that are not defaulted
    // shows none was lost or mistyped in its own parentheses.
    int known = 0;
    // Walks through all 490003 numbers of the range instead of a list of known codes, so an entry
    // added by mistake shows up as well as a lost one.
    for (int code = 10000; code <= 500002; ++code) {
        const QString text = Status::getStatusText(code);
        if (text.startsWith(kDefaultPrefix)) {
            continue;
        }
        ++known;
        // The text of 200000 has no code at its end. It still counts among the 106.
        if (code != 200000) {
            EXPECT_TRUE(text.endsWith("(" + QString::number(code) + ")")) << code;
        }
    }
    EXPECT_EQ(known, 106);
}

// Toner view.

struct TonerRow {
    QString label;
    int maximum;
    int value;
    QString percent;
    QString styleSheet;
};

// Reads the table back from its widgets, so the tests see what the user would see and not what was
// handed in.
QList<TonerRow> tonerRows(Status& window) {
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    QList<TonerRow> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        // The three columns are built differently: the first is a plain item, the second a
        // container with the bar inside it, and the third a label set directly as the cell's
        // widget.
        auto* bar = table->cellWidget(row, 1)->findChild<QProgressBar*>();
        auto* percent = qobject_cast<QLabel*>(table->cellWidget(row, 2));
        rows << TonerRow{table->item(row, 0)->text(), bar->maximum(), bar->value(), percent->text(),
                         bar->styleSheet()};
    }
    return rows;
}

QString tonerLabel(Status& window) {
    return window.findChild<QLabel*>(QStringLiteral("label_toner"))->text();
}

// Wraps toner objects, separated by commas, in the reply structure that the window reads.
QString toners(const QString& elements) {
    return QStringLiteral(R"({"tonerGroup":{"toners":[%1]}})").arg(elements);
}

TEST(TonerTableTest, LevelsAndPercentages) {
    Status window;
    // The percentage is level times 100 over capacity, rounded down: 2 of 3 gives 66%. It may pass
    // 100, as 120 of 100 does. A capacity and level that are both zero or negative give a bar with
    // maximum 100 and 0%, and a capacity of zero with a positive level keeps maximum 0. A number
    // sent as a string, or one with a fraction, reads as 0.
    const struct {
        const char* element;
        int maximum;
        int value;
        const char* percent;
    } cases[] = {
        {R"({"tonerColor":"black","maxCapacity":0,"suppliesLevel":0})", 100, 0, "0%"},
        {R"({"tonerColor":"black","maxCapacity":0,"suppliesLevel":40})", 0, 0, "0%"},
        {R"({"tonerColor":"black","maxCapacity":200,"suppliesLevel":50})", 200, 50, "25%"},
        {R"({"tonerColor":"black","maxCapacity":100,"suppliesLevel":120})", 100, 0, "120%"},
        {R"({"tonerColor":"black","maxCapacity":-5,"suppliesLevel":-3})", 100, 0, "0%"},
        {R"({"tonerColor":"black","maxCapacity":3,"suppliesLevel":2})", 3, 2, "66%"},
        {R"({"tonerColor":"black","maxCapacity":"300","suppliesLevel":1.5})", 100, 0, "0%"},
    };
    for (const auto& c : cases) {
        // The same window takes one case after another, so finding a single row also shows that
        // the previous row was replaced.
        window.showTonerInfo(toners(QString::fromLatin1(c.element)), true);
        const auto rows = tonerRows(window);
        ASSERT_EQ(rows.size(), 1) << c.element;
        EXPECT_EQ(rows[0].maximum, c.maximum) << c.element;
        // A 0 in the table leaves the bar's value unchecked. QProgressBar ignores a value outside
        // its range, such as 120 with maximum 100, and then does not report 0.
        if (c.value != 0) {
            EXPECT_EQ(rows[0].value, c.value) << c.element;
        }
        EXPECT_EQ(rows[0].percent, QString::fromLatin1(c.percent)) << c.element;
        EXPECT_TRUE(tonerLabel(window).isEmpty());
    }
}

TEST(TonerTableTest, ColoursLabelsAndStyles) {
    Status window;
    // Eight toners go in and seven rows come out: the one with an empty colour is skipped, while
    // the unknown green keeps its row without a label or style.
    window.showTonerInfo(toners(R"({"tonerColor":"black"},{"tonerColor":""},{"tonerColor":"Black"},)"
                                R"({"tonerColor":"red"},{"tonerColor":"green"},{"tonerColor":"magenta"},)"
                                R"({"tonerColor":"Cyan"},{"tonerColor":"yellow"})"),
                         true);
    const auto rows = tonerRows(window);
    ASSERT_EQ(rows.size(), 7);
    const QStringList labels = {"黑色墨盒剩余量:", "黑色墨盒剩余量:", "红色墨盒剩余量:", "",
                                "品红墨盒剩余量:", "青色墨盒剩余量:", "黄色墨盒剩余量:"};
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].label, labels[i]) << i;
    }
    // Labels ignore the case of the colour name but styles do not: "black" gets both, and "Black"
    // gets the label with an empty style sheet.
    EXPECT_TRUE(rows[0].styleSheet.contains("background-color: #000000;"));
    // Black is the colour whose bar needs white text, since the percentage would not be readable
    // on it otherwise.
    EXPECT_TRUE(rows[0].styleSheet.endsWith("text-align: center;color:#ffffff}"));
    EXPECT_TRUE(rows[1].styleSheet.isEmpty());
    EXPECT_TRUE(rows[2].styleSheet.contains("background-color: #FF0000;}"));
    EXPECT_TRUE(rows[2].styleSheet.contains("chunk {   background-color: #00FFFF;"));
    EXPECT_TRUE(rows[3].styleSheet.isEmpty());
    EXPECT_EQ(Status::tonerStyleSheet("magenta"),
              "QProgressBar {   border: 1px solid grey;   border-radius: 5px;   background-color: #FFFFFF;}"
              "QProgressBar::chunk {   background-color: #E4007F;   width: 1px;}QProgressBar {   border: 2px "
              "solid grey;   border-radius: 5px;   text-align: center;}");
}

TEST(TonerTableTest, MessagesInPlaceOfRows) {
    Status window;
    const QString failure = QStringLiteral("无法连接打印机，获取墨粉余量失败");
    // Text that is not JSON is shown as it stands, whatever the toner support. JSON without a
    // usable toner gives the failure text for a printer with toner support and an empty label for
    // one without. A printer without support gets no rows even when its reply holds a proper
    // toner, and an empty text gives an empty label.
    const struct {
        QString text;
        bool support;
        QString label;
    } cases[] = {
        {QString(), true, QString()},
        {failure, true, failure},
        {QStringLiteral("not json"), false, QStringLiteral("not json")},
        {QStringLiteral("{}"), true, failure},
        {QStringLiteral("{}"), false, QString()},
        {toners(R"({"tonerColor":""})"), true, failure},
        {toners(R"({"tonerColor":"black"})"), false, QString()},
    };
    for (const auto& c : cases) {
        // Puts a row into the table first, so that the empty table checked below was really
        // cleared and not just never filled.
        window.showTonerInfo(toners(R"({"tonerColor":"cyan"})"), true);
        window.showTonerInfo(c.text, c.support);
        EXPECT_TRUE(tonerRows(window).isEmpty()) << c.text.toStdString();
        EXPECT_EQ(tonerLabel(window), c.label) << c.text.toStdString();
    }
}

// A printer that lists thousands of cartridges gets its first rows, in its order.
TEST(TonerTableTest, AnEndlessCartridgeListShowsItsFirstRows) {
    Status window;
    const QStringList colours = {"black", "cyan", "magenta", "yellow", "red"};
    QStringList elements;
    for (int i = 0; i < 2000; ++i) {
        // The levels run from 0 to 100 and then start again, so they stay within the capacity. The
        // later check that row i holds the value i relies on this and works for a row limit of up
        // to 101.
        elements << QStringLiteral(R"({"tonerColor":"%1","maxCapacity":100,"suppliesLevel":%2})")
                        .arg(colours[i % colours.size()])
                        .arg(i % 101);
    }
    window.showTonerInfo(toners(elements.join(QLatin1Char(','))), true);
    const auto rows = tonerRows(window);
    ASSERT_EQ(rows.size(), Status::kMaxTonerRows);
    for (int i = 0; i < rows.size(); ++i) {
        // The colours repeat after five rows, so a row that was dropped or moved would show the
        // wrong label.
        EXPECT_EQ(rows[i].label, Status::tonerLabelText(colours[i % colours.size()])) << i;
        EXPECT_EQ(rows[i].value, i) << i;
    }
}

// A toner answer that is no JSON is shown in the label as it stands.
TEST(TonerTableTest, AnAnswerThatLooksLikeMarkupShowsAsItStands) {
    Status window;
    auto* label = window.findChild<QLabel*>(QStringLiteral("label_toner"));
    for (const QString& text : markupLikeTexts()) {
        SCOPED_TRACE(text.toStdString());
        window.showTonerInfo(text, true);
        // QLabel guesses the format by default and would render text that looks like markup, so
        // the plain format is checked along with the text itself.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), text);
    }
}

// The window fed with results.

class StatusWindowTest : public ::testing::Test {
protected:
    void SetUp() override { PrinterContextManager::getInstance()->clearPrinterContexts(); }
    void TearDown() override { PrinterContextManager::getInstance()->clearPrinterContexts(); }

    // The helper takes the queue first, while the registry takes the address first. For the USB
    // helper below the order is the same in both: the product, then the identifier.
    QSharedPointer<PrinterContext> addNetworkPrinter(const QString& queue, const QString& address) {
        return PrinterContextManager::getInstance()->addPrinterContext(address, queue, false, 0, 0);
    }
    QSharedPointer<PrinterContext> addUsbPrinter(const QString& product, const QString& id) {
        auto context = PrinterContextManager::getInstance()->addPrinterContext(product, id, true, 7, 1);
        context->setFoundOnUsb(1);
        return context;
    }
    QString pane() { return window.findChild<QTextEdit*>(QStringLiteral("textEdit"))->toPlainText(); }
    QStringList entries() {
        QStringList names;
        auto* model = window.findChild<QListView*>(QStringLiteral("listView"))->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            names << model->index(row, 0).data().toString();
        }
        return names;
    }
    // Changing the current index in code does not emit clicked, so the signal is emitted by hand,
    // as a user's click would do.
    void select(int row) {
        auto* list = window.findChild<QListView*>(QStringLiteral("listView"));
        const QModelIndex index = list->model()->index(row, 0);
        list->setCurrentIndex(index);
        emit list->clicked(index);
    }

    // The window must be declared before the two spies: they connect to it as they are built, and
    // members are destroyed in reverse order, so it outlives them.
    Status window;
    QSignalSpy balloons{&window, &Status::systemTrayShowText};
    QSignalSpy refreshes{&window, &Status::sigUpdatePrinterStatus};
};

TEST_F(StatusWindowTest, ResultsBecomeRecordsPaneBlocksAndOneNoticePerChange) {
    auto context = addNetworkPrinter("queue", "127.0.0.5");
    window.onAddPrinter("queue");
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(refreshes.takeFirst().at(0).toString(), "queue");
    EXPECT_EQ(window.currentPrinterRow(), 0);

    // Six results follow. The second repeats the first and gives no notice, so five balloons are
    // expected, while the history takes all six.
    window.onPrinterStatusChanged("queue", {"10000"});
    window.onPrinterStatusChanged("queue", {"10000"});
    window.onPrinterStatusChanged("queue", {"10003", "20002"});
    window.onPrinterStatusChanged("queue", {"10003", "x"});
    window.onPrinterStatusChanged("queue", {});
    window.onPrinterStatusChanged("queue", {"标识码: 17", "10000"});
    ASSERT_EQ(balloons.size(), 5);
    EXPECT_EQ(balloons[0].at(0).toString(), "打印机：queue");
    EXPECT_EQ(balloons[0].at(1).toStringList(), QStringList{"打印机状态正常(10000)"});
    // An entry that is not a number is read as code 0, which gives the default text ending in
    // "0)".
    EXPECT_EQ(balloons[2].at(1).toStringList(), (QStringList{"紧急警告(10003)", kDefaultPrefix + "0)"}));
    // An empty list of codes is taken as a normal state and gets its own sentence, which carries
    // no code.
    EXPECT_EQ(balloons[3].at(1).toStringList(), QStringList{"打印机状态正常。"});
    // An entry that begins with the identifier label is passed on unchanged instead of being read
    // as a code.
    EXPECT_EQ(balloons[4].at(1).toStringList(), (QStringList{"标识码: 17", "打印机状态正常(10000)"}));

    const auto records = context->getStatusRecords();
    ASSERT_EQ(records.size(), 6);
    EXPECT_EQ(records[0].text, "127.0.0.5");
    const QString text = pane();
    // Each record gives one block in the pane with the printer's address in it, so the number of
    // addresses equals the number of records.
    EXPECT_EQ(text.count("打印机IP：127.0.0.5"), 6);
    EXPECT_TRUE(text.contains("     打印机IP：127.0.0.5"));
    EXPECT_TRUE(text.contains("状态：打印机墨粉即将耗尽") == false);
    EXPECT_TRUE(text.contains("状态：打印机纸盒缺纸(20002)"));
    EXPECT_TRUE(text.contains("\n标识码: 17\n"));
}

// The agent's busy marker travels apart: a printer that sends the same number among its codes still
// has its paper jam shown.
TEST_F(StatusWindowTest, APrintersListWithTheBusyNumberIsShownWhole) {
    auto context = addNetworkPrinter("queue", "127.0.0.5");
    window.onAddPrinter("queue");
    window.onPrinterStatusChanged("queue", {"10003", "999999", "20006"});
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_TRUE(balloons[0].at(1).toStringList().contains("打印机卡纸(20006)"));
    ASSERT_EQ(context->getStatusRecords().size(), 1);
    EXPECT_TRUE(pane().contains("打印机卡纸(20006)"));
    // The busy signal adds neither a notice nor a record, so both counts stay at one.
    window.onPrinterBusy("queue");
    EXPECT_EQ(balloons.size(), 1);
    EXPECT_EQ(context->getStatusRecords().size(), 1);
}

TEST_F(StatusWindowTest, HistoryKeepsThirtyAndFollowsTheSelectedPrinter) {
    addNetworkPrinter("first", "127.0.0.6");
    addNetworkPrinter("second", "127.0.0.7");
    window.onAddPrinter("first");
    window.onAddPrinter("second");
    // Only the first printer asked for a status. It became the current entry when it was added to
    // the empty list, and the second one did not change the selection.
    EXPECT_EQ(refreshes.size(), 1);
    for (int i = 0; i < 31; ++i) {
        // Alternates between 20001 and 20002, so each result differs from the one before and
        // raises a notice: 31 in all, although this printer is not the selected one.
        window.onPrinterStatusChanged("second", {QString::number(20001 + i % 2)});
    }
    EXPECT_EQ(balloons.size(), 31);
    EXPECT_TRUE(pane().isEmpty()) << "the pane follows the first printer";
    select(1);
    // There is one time line per record. Of the 31 results the history keeps 30.
    EXPECT_EQ(pane().count("时间："), 30);
    // Selecting a printer that already has records shows them and asks for nothing. The first
    // printer has none, so selecting it below requests a status.
    EXPECT_EQ(refreshes.size(), 1);
    select(0);
    EXPECT_TRUE(pane().isEmpty());
    ASSERT_EQ(refreshes.size(), 2);
    EXPECT_EQ(refreshes.last().at(0).toString(), "first");

    // The clear button empties every printer's history.
    window.findChild<QPushButton*>(QStringLiteral("pushButton_2"))->click();
    select(1);
    EXPECT_TRUE(pane().isEmpty());
    // Clearing the histories requests nothing by itself. The third request comes from selecting a
    // printer whose history is now empty.
    EXPECT_EQ(refreshes.size(), 3);
}

TEST_F(StatusWindowTest, RefreshButtonIsBusyUntilAnyResult) {
    addNetworkPrinter("queue", "127.0.0.8");
    auto* refresh = window.findChild<QPushButton*>(QStringLiteral("pushButton"));
    refresh->click();
    EXPECT_TRUE(refreshes.isEmpty()) << "no current entry";
    window.onAddPrinter("queue");
    refresh->click();
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("label"))->text(), "正在获取...");
    // One request came from adding the first printer and one from the click; the click without a
    // current entry added none.
    EXPECT_EQ(refreshes.size(), 2);
    // A busy report for another printer also releases the button. Waiting for the selected printer
    // alone could leave it disabled when that printer's result does not come.
    window.onPrinterBusy("other");
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("label"))->text().isEmpty());
    EXPECT_TRUE(balloons.isEmpty());
}

TEST_F(StatusWindowTest, UsbPrintersAndRemovals) {
    // Two USB printers and a queue share one product name, so the name alone cannot tell them
    // apart; the identifier or the queue name must.
    addUsbPrinter("TX4460dn", "3c1a:0503:SN1");
    addUsbPrinter("TX4460dn", "3c1a:0503:SN2");
    addNetworkPrinter("TX4460dn", "127.0.0.9");
    window.onAddUSBPrinter("TX4460dn", "3c1a:0503:SN1");
    window.onAddUSBPrinter("TX4460dn", "3c1a:0503:SN2");
    window.onAddPrinter("TX4460dn");
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_EQ(refreshes[0].at(0).toString(), "3c1a:0503:SN1");

    window.onPrinterStatusChanged("3c1a:0503:SN1", {"10000"});
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_EQ(balloons[0].at(0).toString(), "打印机：TX4460dn");
    // A USB printer has no network address, so the pane shows its identifier up to the second
    // colon and leaves the serial number out.
    EXPECT_TRUE(pane().contains("打印机IP：3c1a:0503\n"));

    // Removing one USB printer by its id leaves its twin and the queue of the same name.
    window.onRemovePrinter("3c1a:0503:SN2");
    EXPECT_EQ(entries().size(), 2);
    // Removing the current one selects row 0: the queue, which has no records yet.
    window.onRemovePrinter("3c1a:0503:SN1");
    EXPECT_EQ(entries(), QStringList{"TX4460dn"});
    EXPECT_EQ(window.currentPrinterRow(), 0);
    // The removal moved the selection to the queue. It has no records, so the window asks for its
    // status just as a click on it would.
    EXPECT_EQ(refreshes.last().at(0).toString(), "TX4460dn");
    window.onRemovePrinter("TX4460dn");
    EXPECT_TRUE(entries().isEmpty());
    // Without entries there is no current row, and the pane and the toner label must not keep the
    // last printer's texts.
    EXPECT_EQ(window.currentPrinterRow(), -1);
    EXPECT_TRUE(pane().isEmpty());
    EXPECT_TRUE(tonerLabel(window).isEmpty());
}

// The pane and the tool tip show a printer's texts (device identifier, USB serial number) as they
// stand.
TEST_F(StatusWindowTest, PrinterTextsThatLookLikeMarkupShowAsTheyStand) {
    for (const QString& text : markupLikeTexts()) {
        SCOPED_TRACE(text.toStdString());
        // The serial number is what follows the identifier's second colon.
        const QString serial = QString(text).remove(':');
        const QString id = "3c1a:0503:" + serial;
        addUsbPrinter("TX4460dn", id);
        window.onAddUSBPrinter("TX4460dn", id);
        window.onPrinterStatusChanged(id, {"标识码: " + text, "10000"});
        EXPECT_TRUE(pane().contains("\n标识码: " + text + "\n")) << pane().toStdString();

        auto* list = window.findChild<QListView*>(QStringLiteral("listView"));
        // Emits by hand what the list view emits when the mouse moves over a row, so no real
        // pointer is needed. Row 0 is this round's printer, since the previous one was removed.
        emit list->entered(list->model()->index(0, 0));
        ASSERT_TRUE(QToolTip::isVisible());
        // QToolTip decides by itself whether its text is markup. The test therefore compares what
        // a reader would see and not the raw string, which may be escaped.
        EXPECT_EQ(shownByAutoText(QToolTip::text()), serial);
        QToolTip::hideText();
        // The window's list and the registry are separate, so both have to be emptied before the
        // next round.
        window.onRemovePrinter(id);
        PrinterContextManager::getInstance()->clearPrinterContexts();
    }
}

TEST_F(StatusWindowTest, ShowAndCloseStartAndStopThePolling) {
    QSignalSpy starts(&window, &Status::startListen);
    QSignalSpy stops(&window, &Status::stopListen);
    // The window starts the polling when it is shown and stops it when it is closed, once each. A
    // second start or stop for one showing would fail the counts.
    window.show();
    window.close();
    EXPECT_EQ(starts.size(), 1);
    EXPECT_EQ(stops.size(), 1);
    EXPECT_FALSE(window.isVisible());
}

// Results polled from simulated printers reach the pane and the toner table.
TEST_F(StatusWindowTest, PolledFromSimulators) {
    TemporaryFolder folder;
    const std::string scenario = writeTwoTonerScenario(folder.path(), "[2]");
    const std::string first = freeLoopbackAddress();
    SimulatorProcess one(first);
    const std::string second = freeLoopbackAddress();
    SimulatorProcess two(second, {"--scenario", scenario});
    ASSERT_TRUE(one.running() && two.running());
    for (const auto& [queue, address] : {std::pair{"one", first}, std::pair{"two", second}}) {
        auto context = addNetworkPrinter(queue, QString::fromStdString(address));
        context->setModel("Ozmira TX4460dn");
        context->setSupportToner(true);
    }
    ListenPrinterStatus poller;
    QObject::connect(&poller, &ListenPrinterStatus::printerStatusChanged, &window,
                     &Status::onPrinterStatusChanged);
    window.onAddPrinter("one");
    window.onAddPrinter("two");
    // The poll and the window share this thread, so the results have reached the window when the
    // calls return and the notices can be counted at once.
    poller.getPrinterStatusOnPrivateChannel("one");
    poller.getPrinterStatusOnPrivateChannel("two");
    ASSERT_EQ(balloons.size(), 2);
    EXPECT_EQ(balloons[0].at(1).toStringList(), QStringList{"打印机状态正常(10000)"});
    EXPECT_EQ(balloons[1].at(1).toStringList(), (QStringList{"紧急警告(10003)", "打印机纸盒缺纸(20002)"}));
    // The second printer was polled last, but the table still shows the toner of the selected
    // first one, which has a single cartridge.
    auto rows = tonerRows(window);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].label, "黑色墨盒剩余量:");
    EXPECT_EQ(rows[0].percent, "2%");
    // The window's status request is not connected to the poller here, so the rows shown after the
    // selection come from the toner text the earlier poll stored in the context.
    select(1);
    rows = tonerRows(window);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].percent, "50%");
    EXPECT_EQ(rows[1].label, "青色墨盒剩余量:");
    EXPECT_EQ(rows[1].percent, "10%");
    EXPECT_TRUE(pane().contains("状态：打印机纸盒缺纸(20002)"));
}

// The tray controller with the recording tray in place of the platform's.

class TrayControllerTest : public ::testing::Test {
protected:
    // The controller loads its settings from a database, so the SQL drivers and a database file in
    // the temporary folder have to be in place before a test builds one.
    void SetUp() override {
        dbtest::useBuiltSqlDrivers();
        PrinterContextManager::getInstance()->clearPrinterContexts();
        setAgentSettingsDatabase(QString::fromStdString(folder_.path()) + "/settings.db");
    }
    void TearDown() override {
        PrinterContextManager::getInstance()->clearPrinterContexts();
        // The database file lies in the folder that goes away with the fixture, so the path is not
        // left set for later tests.
        setAgentSettingsDatabase(QString());
    }

    // Builds fresh options for each controller, because they own the tray icons and are moved into
    // it. Discovery is off, so a test sees only the printers it registers itself.
    static PrintAgentClient::Options options() {
        PrintAgentClient::Options options;
        options.tray = std::make_unique<RecordingTrayIcon>();
        options.discovery.start = false;
        options.settings.outreachTray = std::make_unique<RecordingTrayIcon>();
        // The probe gets a loopback port where nothing listens and a short pause, so it meets a
        // refused connection and not a real server.
        options.settings.probe.host = QStringLiteral("127.0.0.1");
        options.settings.probe.port = static_cast<quint16>(freeLoopbackPort());
        options.settings.probe.pauseMs = 50;
        return options;
    }

    TemporaryFolder folder_;
};

TEST_F(TrayControllerTest, MenuIconAndBalloons) {
    PrintAgentClient client(options());
    // The cast is valid because the options above supplied this very type of tray.
    auto* tray = static_cast<RecordingTrayIcon*>(client.tray());
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), "打印机状态监视器");
    EXPECT_FALSE(tray->icon().isNull());
    // The icon must be set before the tray is shown; the recording tray remembers whether it was
    // ever shown without one.
    EXPECT_FALSE(tray->shownWithoutIcon());
    ASSERT_EQ(tray->contextMenu(), client.menu());
    QStringList texts;
    for (QAction* action : client.menu()->actions()) {
        texts << action->text();
    }
    // The order matters beyond its look: the tests trigger the entries by position, with 0 for the
    // status window, 2 for the about dialog and 3 for quitting.
    EXPECT_EQ(texts, (QStringList{"打印机状态监控", "设置", "关于", "退出"}));

    QSignalSpy shown(tray, &TrayIcon::messageShown);
    // The balloon's text is the printer's line followed by one line per status, with a line break
    // after each. An empty list leaves the printer's line alone, as the second call shows.
    emit client.statusWindow()->systemTrayShowText("打印机：q", {"a", "b"});
    emit client.statusWindow()->systemTrayShowText("打印机：q", {});
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].at(0).toString(), "消息提示");
    EXPECT_EQ(shown[0].at(1).toString(), "打印机：q\r\na\r\nb\r\n");
    EXPECT_EQ(shown[0].at(2).toInt(), static_cast<int>(QSystemTrayIcon::Information));
    EXPECT_EQ(shown[0].at(3).toInt(), 3000);
    EXPECT_EQ(shown[1].at(1).toString(), "打印机：q\r\n");

    client.menu()->actions().at(0)->trigger();
    EXPECT_TRUE(client.statusWindow()->isVisible());
    client.menu()->actions().at(2)->trigger();
    // The second trigger meets a dialog that is already open and must leave it visible.
    client.menu()->actions().at(2)->trigger();
    EXPECT_TRUE(client.about()->isVisible());
    // A modal dialog would block the status window while it is open.
    EXPECT_FALSE(client.about()->isModal());
    client.statusWindow()->close();
    client.about()->close();
}

// The desktop's notification server reads a balloon as markup: the printer's texts are escaped.
TEST_F(TrayControllerTest, BalloonsShowThePrintersTextsAsTheyStand) {
    PrintAgentClient client(options());
    QSignalSpy shown(client.tray(), &TrayIcon::messageShown);
    emit client.statusWindow()->systemTrayShowText(
        "打印机：<h1>q</h1>",
        {"标识码: <img src=\"/tmp/x.png\">", "<a href=\"file:///etc/shadow\">click</a>", "a<b"});
    ASSERT_EQ(shown.size(), 1);
    // The printer's line is escaped like the status lines. The last text shows that a single
    // less-than sign is escaped too, although it opens no tag. The line breaks are added as they
    // are.
    EXPECT_EQ(shown[0].at(1).toString(), "打印机：&lt;h1&gt;q&lt;/h1&gt;\r\n"
                                         "标识码: &lt;img src=&quot;/tmp/x.png&quot;&gt;\r\n"
                                         "&lt;a href=&quot;file:///etc/shadow&quot;&gt;click&lt;/a&gt;\r\n"
                                         "a&lt;b\r\n");
    client.statusWindow()->close();
}

TEST_F(TrayControllerTest, QuitEndsTheEventLoopAndTheWorkersStop) {
    int result = -1;
    {
        PrintAgentClient client(options());
        // The trigger is queued, so it fires once the event loop runs. Quitting before exec has
        // begun would have no effect, and the loop would go on.
        QTimer::singleShot(0, client.menu()->actions().at(3), &QAction::trigger);
        result = QApplication::exec();
    }
    EXPECT_EQ(result, 0);
}

// An agent ended the moment it started, again and again: its workers' threads may be told to end
// before their loops ever ran, and nothing handed to them may be left pending at the program's end
// (the sanitizer stage reports what such a call carried as a leak).
TEST_F(TrayControllerTest, EndedAsItStartsLeavesNothingPendingOnItsWorkers) {
    for (int round = 0; round < 10; ++round) {
        PrintAgentClient client(options());
        // No event loop runs in this thread between building the client and destroying it, so the
        // client is torn down with its start-up calls possibly still queued.
        EXPECT_TRUE(static_cast<RecordingTrayIcon*>(client.tray())->isVisible());
    }
}

// Quitting while the poller waits on a printer that answers slowly: the printers not yet polled
// are left, so that the agent does not stay on for a call's wait per printer.
TEST_F(TrayControllerTest, QuitLeavesThePrintersNotYetPolled) {
    const std::string scenario = writeStallingLoginScenario(folder_.path(), 2);
    // The simulators are held by pointer, so the vector can grow without moving a running one.
    std::vector<std::unique_ptr<SimulatorProcess>> printers;
    for (int i = 0; i < 3; ++i) {
        printers.push_back(std::make_unique<SimulatorProcess>(
            freeLoopbackAddress(), std::vector<std::string>{"--scenario", scenario}));
        ASSERT_TRUE(printers.back()->running());
        PrinterContextManager::getInstance()->addPrinterContext(
            QString::fromStdString(printers.back()->address()), QStringLiteral("slow%1").arg(i), false, 0, 0);
    }
    // Adds up the stalled logins over the three printers. The total tells how many of them the
    // poller has reached.
    const auto begun = [&] {
        int calls = 0;
        for (const auto& printer : printers) {
            calls += stallsBegun(*printer);
        }
        return calls;
    };
    {
        PrintAgentClient::Options slow = options();
        // The poll has to begin soon after the start, and the usual interval of a minute would
        // exceed the time limit below.
        slow.pollIntervalMs = 20;
        PrintAgentClient client(std::move(slow));
        QTimer watch;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Quits as soon as the first login hangs, while the poller is still waiting on it. The
            // limit of 30 seconds ends a run in which no poll began; the count is then 0 and the
            // test fails without hanging.
            if (begun() > 0 || clock.elapsed() > 30000) {
                client.menu()->actions().at(3)->trigger();
            }
        });
        watch.start(20);
        QApplication::exec();
    }
    // Counted after the client is gone, when no further poll can begin. A total of 1 means that
    // the two other printers were not contacted.
    EXPECT_EQ(begun(), 1);
}

// The whole agent against a private cupsd with two queues on simulated printers: discovery lists
// them, the first is polled at once and its status reaches the tray; the window follows a queue that
// goes away.
TEST_F(TrayControllerTest, QueuesOfAPrivateCupsdReachTheWindowAndTheTray) {
    useTestModels();
    CupsSandbox cups;
    ASSERT_TRUE(cups.running()) << cups.lastError().toStdString();
    const std::string first = freeLoopbackAddress();
    SimulatorProcess one(first);
    const std::string second = freeLoopbackAddress();
    SimulatorProcess two(second);
    ASSERT_TRUE(one.running() && two.running());
    const auto uri = [](const std::string& address) {
        // The option in the address keeps the CUPS socket backend from sending SNMP queries to the
        // simulated printer.
        return QStringLiteral("socket://%1:9100/?snmp=false").arg(QString::fromStdString(address));
    };
    ASSERT_TRUE(cups.addQueue("office1", uri(first), "Ozmira TX4460dn"));
    ASSERT_TRUE(cups.addQueue("office2", uri(second), "Ozmira TX4460dn"));

    auto settings = options();
    settings.discovery.start = true;
    settings.discovery.intervalMs = 100;
    // The fake bus keeps USB printers that are plugged into the test machine out of the window's
    // list.
    settings.discovery.usb = std::make_shared<FakeUsbBus>();
    PrintAgentClient client(std::move(settings));
    auto* list = client.statusWindow()->findChild<QListView*>(QStringLiteral("listView"));
    QSignalSpy balloons(client.tray(), &TrayIcon::messageShown);
    // Runs the event loop until the first balloon or for 20 seconds. Discovery and the first poll
    // both have to finish within that time.
    ASSERT_TRUE(balloons.wait(20000));
    EXPECT_TRUE(balloons[0].at(1).toString().startsWith("打印机："));
    EXPECT_TRUE(balloons[0].at(1).toString().contains("打印机状态正常(10000)"));
    // Waits for the count instead of reading it once, because the first balloon may come before
    // the second queue is listed.
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 2, 10000);

    ASSERT_TRUE(cups.removeQueue("office1"));
    // Nothing tells the window about the removal directly. It shows when a later discovery round,
    // 100 ms apart here, no longer finds the queue.
    QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 1, 10000);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "office2");
    cups.removeAllQueues();
}

} // namespace
