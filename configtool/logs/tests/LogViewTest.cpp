// The log views against printer-sim and the local databases: paging, search outcomes, export
// through the file dialog seam, and the local view of rows the operation recorder wrote.

#include "PrintLogRows.h"
#include "SetwrightTestSupport.h"
#include "ZoneGuard.h"

#include "GlobalError.h"
#include "IpAddrEdit.h"
#include "LoginContext.h"
#include "LoginDialog.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "Utils.h"
#include "logs/ClientDecorator.h"
#include "logs/FileDialogs.h"
#include "logs/LogColumns.h"
#include "logs/LogViews.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace qv::logs;

namespace {

// A printer whose print log holds `printRows` jobs of 2024-03-01 (UTC noon), plus optional faults.
std::string scenario(int printRows, const char* faults = "[]") {
    const QJsonArray print = printLogRows(printRows);
    QJsonObject logs{
        {"1", print},
        {"3", QJsonArray{QJsonObject{
                  {"errorTime", "2024-03-01 12:00:00"}, {"jobInfo", "=cmd"}, {"errorInfo", "jam, tray 2"}}}}};
    const QJsonObject state{{"logs", logs}};
    const QByteArray text = QJsonDocument(QJsonObject{{"state", state}}).toJson(QJsonDocument::Compact);
    return "{" + std::string(text.constData() + 1, text.size() - 2) + ",\"faults\":" + faults + "}";
}

// A printer whose print log holds these rows.
std::string printLogScenario(const QJsonArray& print) {
    const QJsonObject state{{"logs", QJsonObject{{"1", print}}}};
    return QJsonDocument(QJsonObject{{"state", state}}).toJson(QJsonDocument::Compact).toStdString();
}

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QCoreApplication::addLibraryPath(QStringLiteral(QV_SQL_PLUGIN_DIR));
        protocolVersion = QString::fromLatin1(kProtocolVersion2);
    }
    void TearDown() override { SetwrightApp::session()->clearConnectors(); }

    void logIn(SimulatedPrinter& printer) {
        ASSERT_EQ(logInAsRoot(printer, SetwrightApp::session()), 0);
        SetwrightApp::session()->setUserName(QStringLiteral("root"));
    }

    template <typename View> static void pickDay(View& view, const QDate& day) {
        view.template findChild<QDateTimeEdit*>("dateTimeEditBegin")->setDate(day);
        view.template findChild<QDateTimeEdit*>("dateTimeEditEnd")->setDate(day);
    }

    static QPushButton* button(QWidget& view, const char* name) { return view.findChild<QPushButton*>(name); }

    QTemporaryDir dir;
};

TEST_F(LogViewTest, PagesOfTwentyRows) {
    for (const int n : {20, 21, 41}) {
        SimulatedPrinter printer({}, scenario(n));
        ASSERT_TRUE(printer.running());
        logIn(printer);
        LogPrintForm view;
        view.resetView(false);
        pickDay(view, QDate(2024, 3, 1));
        BoxRecorder boxes;
        button(view, "searchButton")->click();
        EXPECT_TRUE(boxes.boxes().empty()) << n << boxes.texts().join('|').toStdString();
        const int pages = (n + 19) / 20;
        EXPECT_EQ(view.findChild<QLabel*>("label_5")->text(), QStringLiteral("/%1页").arg(pages));
        EXPECT_EQ(view.tableModel()->rowCount(), 20);
        EXPECT_FALSE(button(view, "lastPageButton")->isEnabled());
        EXPECT_EQ(button(view, "nextPageButton")->isEnabled(), pages > 1);
        EXPECT_TRUE(button(view, "searchButton")->isEnabled());
        button(view, "endPageButton")->click();
        EXPECT_EQ(view.page(), pages);
        EXPECT_EQ(view.tableModel()->rowCount(), n - (pages - 1) * 20);
        EXPECT_FALSE(button(view, "nextPageButton")->isEnabled());
        if (pages > 1) {
            EXPECT_TRUE(button(view, "lastPageButton")->isEnabled());
            // The UTC times show in local time; duplex 3 has no name.
            const QStandardItemModel* model = view.tableModel();
            const int row = (n - 1) % 20;
            const QString duplexNames[] = {QStringLiteral("单面"), QStringLiteral("双面"),
                                           QStringLiteral("双面"), QStringLiteral("-")};
            EXPECT_EQ(model->item(row, 0)->text(), utcToLocalTime("2024-03-01 12:00:00"));
            EXPECT_EQ(model->item(row, 11)->text(), duplexNames[(n - 1) % 4]);
        }
        SetwrightApp::session()->clearConnectors();
    }
}

// Where daylight saving starts at midnight, a day's query still covers the whole day: a job at 23:30
// on the eve of the change shows for that day, in the view and in the export, and not for the next.
TEST_F(LogViewTest, ADayWhoseMidnightIsSkippedIsQueriedWhole) {
    ZoneGuard zone("America/Santiago");
    QJsonArray print;
    for (const auto& [name, utc] :
         {std::pair{"eve", "2026-09-06 03:30:00"}, {"after", "2026-09-06 04:30:00"}}) {
        print.append(
            QJsonObject{{"beginTime", utc}, {"endTime", utc}, {"name", name}, {"clientIp", "10.0.0.5"}});
    }
    SimulatedPrinter printer({}, printLogScenario(print));
    ASSERT_TRUE(printer.running());
    logIn(printer);
    LogPrintForm view;
    view.resetView(false);
    BoxRecorder boxes;
    const struct {
        QDate day;
        const char* job;
        const char* local;
    } days[] = {{{2026, 9, 5}, "eve", "2026-09-05 23:30:00"}, {{2026, 9, 6}, "after", "2026-09-06 01:30:00"}};
    for (const auto& d : days) {
        SCOPED_TRACE(d.job);
        pickDay(view, d.day);
        button(view, "searchButton")->click();
        ASSERT_EQ(view.tableModel()->rowCount(), 1) << boxes.texts().join('|').toStdString();
        EXPECT_EQ(view.tableModel()->item(0, 2)->text(), d.job);
        EXPECT_EQ(view.tableModel()->item(0, 0)->text(), d.local);
        const QString target = dir.filePath(d.job);
        ScopedFileDialogHandler dialogHandler([&](const FileDialogRequest&) {
            return FileDialogAnswer{target, QStringLiteral("CSV文件(*.csv)")};
        });
        button(view, "exportButton")->click();
        QFile file(target + ".csv");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines[1].startsWith(QByteArray(d.local) + ',' + d.local + ',' + d.job + ','))
            << lines[1].toStdString();
    }
}

TEST_F(LogViewTest, SearchOutcomesAndTheIdleLock) {
    SimulatedPrinter printer({},
                             scenario(3, R"([{"method":"queryLog","action":"result","code":5,"count":1}])"));
    ASSERT_TRUE(printer.running());
    logIn(printer);
    SetwrightApp* app = SetwrightApp::instance();
    PrintErrorLog view;
    view.resetView();
    pickDay(view, QDate(2024, 3, 1));
    BoxRecorder boxes;
    // Refused with 5: the text of 5, the user stays and the idle lock runs again.
    app->stopLockTimer();
    button(view, "searchButton")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, qv::GlobalError::logResultString(5));
    EXPECT_TRUE(app->isLockTimerActive());
    boxes.clear();
    button(view, "searchButton")->click();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(view.tableModel()->rowCount(), 1);
    EXPECT_EQ(view.tableModel()->item(0, 1)->text(), QStringLiteral("=cmd"));
    // A day without rows.
    pickDay(view, QDate(2023, 1, 1));
    button(view, "searchButton")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("未查询到数据！"));
    EXPECT_EQ(view.tableModel()->rowCount(), 0);
    EXPECT_EQ(view.findChild<QLabel*>("label_5")->text(), QStringLiteral("/0页"));
    EXPECT_FALSE(button(view, "firstPageButton")->isEnabled());
    // The page edit refuses what is no page.
    boxes.clear();
    view.findChild<QLineEdit*>("pagesLineEdit")->setText("abc");
    button(view, "changePageButton")->setEnabled(true);
    button(view, "changePageButton")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("请输入正确页数！"));
}

TEST_F(LogViewTest, InvalidTokenAndLostPrinterReturnToTheLogin) {
    SimulatedPrinter printer(
        {}, scenario(1, R"([{"method":"queryLog","action":"result","code":10007,"count":1}])"));
    ASSERT_TRUE(printer.running());
    logIn(printer);
    SetwrightApp* app = SetwrightApp::instance();
    int logouts = 0;
    const QMetaObject::Connection counting =
        QObject::connect(app, &SetwrightApp::logout, [&logouts] { ++logouts; });
    LogViewForm view;
    view.resetView(false);
    view.show();
    BoxRecorder boxes;
    button(view, "searchButton")->click();
    EXPECT_FALSE(view.isVisible());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("日志查询"));
    EXPECT_EQ(boxes.boxes()[0].text, qv::GlobalError::logResultString(10007));
    EXPECT_EQ(logouts, 1);
    // Logged in again, the printer goes away: the connection text under "查询日志", the view stays.
    logIn(printer);
    boxes.clear();
    view.show();
    printer.process().stop();
    button(view, "searchButton")->click();
    EXPECT_TRUE(view.isVisible());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("查询日志"));
    EXPECT_EQ(boxes.boxes()[0].text, qv::GlobalError::resultString(-10001));
    EXPECT_EQ(logouts, 2);
    EXPECT_TRUE(button(view, "searchButton")->isEnabled());
    QObject::disconnect(counting);
}

// A busy printer's print log comes as one reply larger than any block the printer exchanges (here
// 20 rows with a job name of 1 MiB each): it is read like any other, and the session goes on. A page
// of long texts costs what a page of short ones does: every cell shows one bounded line, the rows
// keep one height, and the whole text stays with its cell. Numbers keep all their 64 bits.
TEST_F(LogViewTest, AReplyOfLongCellsShowsBoundedOnRowsOfOneHeight) {
    const QString name(1 << 20, QLatin1Char('n'));
    const QString text(4000, QLatin1Char('t'));
    const QString lines = QStringLiteral("first line\nsecond line\r\nthird\u2028fourth");
    QJsonArray print;
    for (int i = 0; i < 20; ++i) {
        print.append(QJsonObject{{"beginTime", "2024-03-01 12:00:00"},
                                 {"name", name},
                                 {"clientIp", "10.0.0.5"},
                                 {"clientName", i == 0 ? lines : text},
                                 {"deviceName", text},
                                 {"result", text},
                                 {"pages", 4294967297.0},
                                 {"copies", 10000000000.0},
                                 {"duplex", 4294967297.0}});
    }
    SimulatedPrinter printer({}, printLogScenario(print));
    ASSERT_TRUE(printer.running());
    logIn(printer);
    int logouts = 0;
    const QMetaObject::Connection counting =
        QObject::connect(SetwrightApp::instance(), &SetwrightApp::logout, [&logouts] { ++logouts; });
    LogPrintForm view;
    view.resetView(false);
    view.show();
    pickDay(view, QDate(2024, 3, 1));
    BoxRecorder boxes;
    button(view, "searchButton")->click();
    view.grab();
    QObject::disconnect(counting);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    EXPECT_EQ(logouts, 0);
    EXPECT_TRUE(view.isVisible());
    const QStandardItemModel* model = view.tableModel();
    ASSERT_EQ(model->rowCount(), 20);
    const auto* table = view.findChild<QTableView*>("tableView");
    for (int row = 0; row < 20; ++row) {
        SCOPED_TRACE(row);
        for (const int column : {2, 4, 5, 13}) {
            const QStandardItem* cell = model->item(row, column);
            const QString whole = cell->data(kWholeTextRole).toString();
            EXPECT_EQ(whole, column == 2 ? name : row == 0 && column == 4 ? lines : text);
            if (whole.size() > kShownCellCharacters) {
                EXPECT_EQ(cell->text(), whole.left(kShownCellCharacters) + QChar(0x2026));
            }
        }
        EXPECT_EQ(table->rowHeight(row), table->rowHeight(0));
        EXPECT_EQ(model->item(row, 9)->text(), QStringLiteral("4294967297"));
        EXPECT_EQ(model->item(row, 10)->text(), QStringLiteral("10000000000"));
        // No duplex value of the low 32 bits: 4294967297 is none of 0, 1 and 2.
        EXPECT_EQ(model->item(row, 11)->text(), QStringLiteral("-"));
    }
    EXPECT_LT(table->rowHeight(0), 3 * table->fontMetrics().height());
    EXPECT_EQ(model->item(0, 4)->text(), QStringLiteral("first line second line  third fourth"));
}

// The idle lock falls due while a search starts: the login has ended, so the search sends nothing
// and says nothing over the login dialog that the lock brings back.
TEST_F(LogViewTest, ASearchAsTheIdleLockFallsDueSaysNothing) {
    SimulatedPrinter printer({}, scenario(3));
    ASSERT_TRUE(printer.running());
    logIn(printer);
    SetwrightApp* app = SetwrightApp::instance();
    LogPrintForm view;
    view.resetView(false);
    view.show();
    pickDay(view, QDate(2024, 3, 1));
    BoxRecorder boxes;
    app->setLockTimerInterval(0);
    app->startLockTimer();
    // The click's own pass of the event loop lets the lock fire before the query goes out.
    button(view, "searchButton")->click();
    QTest::qWait(100);
    app->stopLockTimer();
    app->setLockTimerInterval(600000);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    EXPECT_TRUE(printer.process().calls("queryLog").empty());
    EXPECT_FALSE(app->loginLasts());
    if (app->loginWindow() != nullptr) {
        app->loginWindow()->hide();
    }
}

TEST_F(LogViewTest, ExportWritesTheChosenFileAndRefusalIsNotNoData) {
    SimulatedPrinter printer({},
                             scenario(0, R"([{"method":"exportLog","action":"result","code":5,"count":1}])"));
    ASSERT_TRUE(printer.running());
    logIn(printer);
    PrintErrorLog view;
    view.resetView();
    pickDay(view, QDate(2024, 3, 1));
    BoxRecorder boxes;
    QString filter = QStringLiteral("CSV文件(*.csv)");
    const QString target = dir.filePath("fault");
    QList<FileDialogRequest> dialogs;
    ScopedFileDialogHandler dialogHandler([&](const FileDialogRequest& request) {
        dialogs << request;
        return FileDialogAnswer{target, filter};
    });
    // The printer refuses: its text, no file, never "no data".
    button(view, "exportButton")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, qv::GlobalError::logResultString(5));
    EXPECT_FALSE(QFile::exists(target + ".csv"));
    boxes.clear();
    button(view, "exportButton")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("操作成功！"));
    QFile file(target + ".csv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLocal8Bit(file.readAll());
    EXPECT_EQ(text, QStringLiteral("时间,作业名称,故障信息\n%1,'=cmd,\"jam, tray 2\"\n")
                        .arg(utcToLocalTime("2024-03-01 12:00:00")));
    ASSERT_EQ(dialogs.size(), 2);
    EXPECT_TRUE(dialogs[1].start.startsWith(QStringLiteral("打印机故障日志-") + printer.address() + "-"));
    EXPECT_EQ(dialogs[1].nameFilters.first(), QStringLiteral("表格文件(*.xlsx)"));
    EXPECT_TRUE(button(view, "exportButton")->isEnabled());
}

// The user clicks again while the printer takes its time: those clicks wait in the queue while the
// call blocks the window, and are dropped rather than starting the query or export again.
TEST_F(LogViewTest, ClicksGivenWhileAQueryRunsStartNothing) {
    for (const char* method : {"queryLog", "exportLog"}) {
        SCOPED_TRACE(method);
        SimulatedPrinter printer(
            {},
            scenario(
                3,
                (std::string(R"([{"method":")") + method + R"(","action":"stall","seconds":1.5}])").c_str()));
        ASSERT_TRUE(printer.running());
        logIn(printer);
        LogPrintForm view;
        view.resetView(false);
        view.show();
        pickDay(view, QDate(2024, 3, 1));
        BoxRecorder boxes;
        ScopedFileDialogHandler dialogHandler([&](const FileDialogRequest&) {
            return FileDialogAnswer{dir.filePath("print"), QStringLiteral("CSV文件(*.csv)")};
        });
        QPushButton* pressed =
            button(view, method == std::string("queryLog") ? "searchButton" : "exportButton");
        // Three clicks while the printer stalls, queued as the window system queues them.
        std::thread impatient([pressed] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            for (int i = 0; i < 3; ++i) {
                for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                    QCoreApplication::postEvent(pressed, new QMouseEvent(type, QPointF(5, 5), Qt::LeftButton,
                                                                         Qt::LeftButton, Qt::NoModifier));
                }
            }
        });
        pressed->click();
        impatient.join();
        QTest::qWait(300);
        EXPECT_EQ(printer.process().calls(method).size(), 1u);
        EXPECT_TRUE(pressed->isEnabled());
        EXPECT_EQ(view.tableModel()->rowCount(), method == std::string("queryLog") ? 3 : 0);
        SetwrightApp::session()->clearConnectors();
    }
}

TEST_F(LogViewTest, OlderProtocolExportsTheHeaderIntoTheChosenFolder) {
    protocolVersion = QStringLiteral("1.0.0");
    TcLogViewForm view;
    view.resetView(false);
    BoxRecorder boxes;
    QString folder = dir.path();
    ScopedFileDialogHandler dialogHandler([&](const FileDialogRequest& request) {
        EXPECT_EQ(request.kind, FileDialogRequest::ExistingDirectory);
        return FileDialogAnswer{folder, QString()};
    });
    button(view, "exportButton")->click();
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("可信度量日志--"))) << files[0].toStdString();
    EXPECT_TRUE(boxes.boxes().empty());
    folder = dir.filePath("missing");
    button(view, "exportButton")->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("日志文件创建失败！"));
}

TEST_F(LogViewTest, CancelledDialogWritesNothing) {
    LogViewForm view;
    view.setHost("192.0.2.1");
    view.resetView(false);
    BoxRecorder boxes;
    ScopedFileDialogHandler dialogHandler([](const FileDialogRequest&) { return FileDialogAnswer{}; });
    button(view, "exportButton")->click();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(view.key(), QStringLiteral("192.0.2.1"));
    EXPECT_TRUE(button(view, "exportButton")->isEnabled());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(LogViewTest, RecordedOperationsShowInTheLocalView) {
    // A login of its own, as the printer's token would begin it: whatever an earlier test ended, the
    // idle lock counts only while one lasts.
    SetwrightApp* app = SetwrightApp::instance();
    app->beginSession();
    const QSharedPointer<LoginContext> context = SetwrightApp::session();
    context->setUserName(QStringLiteral("张三,\"x\""));
    context->setToken(QStringLiteral("t"));
    ClientDecorator recorder;
    ASSERT_EQ(recorder.record("exportLog", 0, QString()), 0);
    ASSERT_EQ(recorder.record("exportLog", 5, QString()), 0);

    LogViewForm view;
    view.resetView(true);
    view.findChild<QLineEdit*>("lineEdit_user")->setText(context->userName());
    app->stopLockTimer();
    BoxRecorder boxes;
    button(view, "searchButton")->click();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    ASSERT_GE(view.tableModel()->rowCount(), 2);
    EXPECT_EQ(view.tableModel()->item(0, 1)->text(), context->userName());
    // Local times stand as stored; the local search leaves the idle lock alone.
    EXPECT_EQ(view.tableModel()->item(0, 0)->text(),
              view.shownRows()[0].toMap().value("operTime").toString());
    EXPECT_FALSE(app->isLockTimerActive());
    EXPECT_TRUE(view.isLocal());
    // A page turn in local mode restarts the idle lock.
    button(view, "firstPageButton")->click();
    EXPECT_TRUE(app->isLockTimerActive());
    // Export the local rows as xlsx.
    ScopedFileDialogHandler dialogHandler([&](const FileDialogRequest&) {
        return FileDialogAnswer{dir.filePath("local"), QStringLiteral("表格文件(*.xlsx)")};
    });
    button(view, "exportButton")->click();
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(boxes.boxes().back().text, QStringLiteral("操作成功！"));
    EXPECT_TRUE(QFile::exists(dir.filePath("local.xlsx")));
}

TEST_F(LogViewTest, TrustedMeasurementViewAlwaysConvertsItsTimes) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    logIn(printer);
    TcLogViewForm view;
    view.resetView(false);
    pickDay(view, QDate(2024, 3, 1));
    BoxRecorder boxes;
    button(view, "searchButton")->click();
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    ASSERT_EQ(view.tableModel()->rowCount(), 1);
    const QString stored = view.shownRows()[0].toMap().value("operTime").toString();
    EXPECT_EQ(view.tableModel()->item(0, 0)->text(), utcToLocalTime(stored));
    EXPECT_EQ(view.windowTitle(), QStringLiteral("可信度量日志"));
}

} // namespace

// The forms are drawn wider than a 1280-pixel screen (and the offscreen one of 800 by 600): each view
// opens within the screen it is shown on, the page field included, and keeps the size the user gives
// it afterwards.
TEST_F(LogViewTest, EveryViewOpensWithinItsScreen) {
    LogPrintForm print;
    LogViewForm user;
    TcLogViewForm trusted;
    PrintErrorLog faults;
    for (LogView* view : std::initializer_list<LogView*>{&print, &user, &trusted, &faults}) {
        SCOPED_TRACE(view->metaObject()->className());
        const QRect area = view->screen()->availableGeometry();
        ASSERT_GT(view->width(), area.width());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        EXPECT_TRUE(area.contains(view->frameGeometry()))
            << view->frameGeometry().width() << "x" << view->frameGeometry().height();
        for (QWidget* part : {static_cast<QWidget*>(view->findChild<QSpinBox*>()),
                              static_cast<QWidget*>(view->findChild<QLineEdit*>("pagesLineEdit")),
                              static_cast<QWidget*>(button(*view, "changePageButton"))}) {
            if (part != nullptr) {
                EXPECT_TRUE(area.contains(QRect(part->mapToGlobal(QPoint(0, 0)), part->size())))
                    << part->objectName().toStdString();
            }
        }
        view->resize(view->minimumSize());
        const QSize chosen = view->size();
        view->hide();
        view->show();
        EXPECT_EQ(view->size(), chosen);
        view->close();
    }
}
