// Prints figures; asserts nothing.
//   setwright-log-bench [--rows N] [--replies-only]
#include "SetwrightTestSupport.h"

#include "BenchArguments.h"

#include "LocalDatabase.h"
#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "SharedSettings.h"
#include "cManage.h"
#include "logs/FileDialogs.h"
#include "logs/LogViews.h"
#include "pages/FirewallConfigWidget.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>

namespace {

// Reads nanoseconds, so a step under a millisecond still gives a fraction. The clock keeps
// running, so each figure is taken right where its step ends.
double milliseconds(const QElapsedTimer& clock) {
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Fills userlog.db with rows of today through one transaction on the tool's own key.
bool fillUserLog(int rows) {
    const QString path = localDatabaseFile(QStringLiteral("userlog.db"), localDatabaseFolder());
    // Rows left by an earlier run would be counted on top of the new ones.
    QFile::remove(path);
    // The first row goes in through LocalDatabase, because the raw connection below inserts into
    // tbl_user_log without creating it: the file and its table must exist by then.
    UserLogRecord first;
    first.user_name = QStringLiteral("bench");
    first.oper_time = QDateTime::currentDateTime();
    if (LocalDatabase(path).addUserLog(first, QString()) != 0) {
        return false;
    }
    // Declared outside the block so that db and q are gone before removeDatabase: Qt warns, and
    // the connection stops working, when it is removed while objects still use it.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), QStringLiteral("bench"));
        db.setDatabaseName(path);
        // Has to be set before open(), and has to match the key under which the row above was
        // written.
        db.setPassword(SharedSettings::instance().databasePassword());
        // One transaction for all inserts: without it SQLite would commit after each row, and
        // filling 100000 rows would take far longer.
        ok = db.open() && db.transaction();
        QSqlQuery q(db);
        ok = ok &&
             q.prepare(QStringLiteral("INSERT INTO tbl_user_log (user_name, event_type, event, result_code, "
                                      "oper_time, device_mac) VALUES (?, ?, ?, ?, ?, ?)"));
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Starts at 1 because the first row is already in: with rows = 100000, i runs from 1 to
        // 99999. With rows = 1 nothing is added here. A failed exec() ends the loop.
        for (int i = 1; ok && i < rows; ++i) {
            q.addBindValue(QStringLiteral("bench"));
            q.addBindValue(QStringLiteral("日志管理"));
            q.addBindValue(QStringLiteral("查询日志 %1").arg(i));
            // Codes run through 0 to 6 in turn, so the view has different result texts to look up.
            q.addBindValue(i % 7);
            q.addBindValue(now);
            q.addBindValue(QStringLiteral("00:11:22:33:44:55"));
            ok = q.exec();
        }
        // Skipped after a failure; closing the connection then drops the open transaction.
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return ok;
}

// Measures the same rows twice: first the query and the parsing on their own, then the search and
// the export through the view's own buttons, with all the work of the window included.
void localFigures(int rows) {
    QElapsedTimer clock;
    clock.start();
    if (!fillUserLog(rows)) {
        std::printf("local: could not fill the user log database\n");
        return;
    }
    std::printf("local: %d user-log rows written in %.0f ms\n", rows, milliseconds(clock));
    {
        // Where the time goes: the database's answer, then reading it.
        const QString query =
            qv::logs::buildLogQuery(qv::logs::UserLog, QDate::currentDate(), QDate::currentDate(),
                                    QStringLiteral("userName"), QStringLiteral("bench"), false);
        QString result;
        clock.restart();
        SetwrightApp::instance()->queryLocalUserLog(query, result);
        const double queried = milliseconds(clock);
        QString message;
        QList<QVariant> parsed;
        clock.restart();
        qv::logs::parseLogResult(result.toUtf8(), message, parsed);
        // size() counts UTF-16 units of two bytes, hence the factor 2: 10485760 characters print
        // as 20.0 MiB.
        std::printf("local: database answer %.0f ms (%.1f MiB), reading it %.0f ms\n", queried,
                    result.size() * 2 / 1048576.0, milliseconds(clock));
    }
    LogViewForm view;
    view.resetView(true);
    view.findChild<QLineEdit*>("lineEdit_user")->setText(QStringLiteral("bench"));
    // Must outlive both clicks, since the export line prints the text of the last box recorded.
    BoxRecorder boxes;
    clock.restart();
    // click() emits its signal before it returns, so the time includes the work of directly
    // connected slots.
    view.findChild<QPushButton*>("searchButton")->click();
    std::printf("local: first page of %d rows shown in %.0f ms (goal 1000 ms; %d rows in the table)\n",
                static_cast<int>(view.shownRows().size()), milliseconds(clock),
                view.tableModel()->rowCount());
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("bench"));
    // Answers the export's file dialog with a path in the temporary folder, so that no user is
    // needed. The path has no extension; the size is read below from the name with .xlsx added.
    qv::logs::ScopedFileDialogHandler dialogs([&](const qv::logs::FileDialogRequest&) {
        return qv::logs::FileDialogAnswer{target, QStringLiteral("表格文件(*.xlsx)")};
    });
    clock.restart();
    view.findChild<QPushButton*>("exportButton")->click();
    // back() needs at least one box, so an empty list prints as an empty text. A file that was not
    // written shows as 0.0 MiB, because QFileInfo gives it the size 0.
    std::printf("local: xlsx export of %d rows in %.0f ms (goal 3000 ms; %.1f MiB; box \"%s\")\n",
                static_cast<int>(view.exportedRows().size()), milliseconds(clock),
                QFileInfo(target + ".xlsx").size() / 1048576.0,
                boxes.boxes().empty() ? "" : boxes.boxes().back().text.toUtf8().constData());
}

// Builds the simulator's state as compact JSON, with the rows under logs and the log type "1" as
// key. All rows begin on 2024-03-01, the day the searches ask for; only the file name changes from
// row to row.
std::string printScenario(int rows) {
    QJsonArray print;
    for (int i = 0; i < rows; ++i) {
        print.append(QJsonObject{{"beginTime", "2024-03-01 12:00:00"},
                                 {"endTime", "2024-03-01 12:00:30"},
                                 {"name", QStringLiteral("quarterly-report-%1.pdf").arg(i)},
                                 {"clientIp", "192.168.100.101"},
                                 {"clientName", "workstation-finance-01"},
                                 {"deviceName", "Ozmira TX8650cdn"},
                                 {"deviceIp", "192.168.100.20"},
                                 {"deviceMac", "00:11:22:33:44:55"},
                                 {"paperType", "A4"},
                                 {"pages", 12},
                                 {"copies", 1},
                                 {"duplex", 1},
                                 {"color", 0},
                                 {"result", "success"}});
    }
    const QJsonObject state{{"logs", QJsonObject{{"1", print}}}};
    return QJsonDocument(QJsonObject{{"state", state}}).toJson(QJsonDocument::Compact).toStdString();
}

// One query of `rows` print rows: the code and the reply's size.
int queryPrinter(int rows, std::size_t& bytes, double& ms) {
    SimulatedPrinter printer({}, printScenario(rows));
    if (!printer.running()) {
        // This code and the next are the bench's own, for a printer that did not start and a login
        // that failed. bytes and ms keep the caller's values then.
        return -100;
    }
    const QSharedPointer<LoginContext> context = SetwrightApp::session();
    if (logInAsRoot(printer, context) != 0) {
        return -101;
    }
    // The last argument asks for the printer's form, with the bounds in UTC. At UTC+8 the day runs
    // from 2024-02-29 16:00 to 2024-03-01 16:00, which takes in the rows at noon.
    const QString query = qv::logs::buildLogQuery(qv::logs::PrintLog, QDate(2024, 3, 1), QDate(2024, 3, 1),
                                                  QStringLiteral("clientIp"), QString(), true);
    std::string result;
    // Starts after the printer is up and the login is done, so only the query is timed.
    QElapsedTimer clock;
    clock.start();
    const int code = LogFacade(context).queryLog(context->token(), query, result);
    ms = milliseconds(clock);
    bytes = result.size();
    // The session outlives this printer, and the next call logs the same session in to a new one.
    context->clearConnectors();
    return code;
}

// A line of /proc/self/status in MiB: VmRSS now, VmHWM the peak so far.
double statusMiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // For "VmRSS:   204800 kB" the rest after the key is trimmed, its first word 204800 is
            // taken and divided by 1024, giving 200. The key must include the colon, or the first
            // word would be the colon and read as 0.
            return line.mid(static_cast<int>(std::strlen(key))).trimmed().split(' ').value(0).toDouble() /
                   1024.0;
        }
    }
    return 0;
}

// What the print view holds once it shows a search of `rows` rows from the printer.
void viewMemory(int rows) {
    SimulatedPrinter printer({}, printScenario(rows));
    // The login is tried only when the printer runs, as || stops at the first failure.
    if (!printer.running() || logInAsRoot(printer, SetwrightApp::session()) != 0) {
        std::printf("view memory: printer-sim did not start or let the bench in\n");
        return;
    }
    SetwrightApp::session()->setUserName(QStringLiteral("root"));
    // Freed memory goes back to the system, so that the figures count what is held.
    malloc_trim(0);
    // Restarts the peak (VmHWM) from here.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // When the file cannot be opened the search still runs, but the peak printed below then counts
    // from the start of the process.
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
        clearRefs.close();
    }
    // Taken before the view exists, so the growth reported below includes the window itself and
    // not just its rows.
    const double before = statusMiB("VmRSS:");
    {
        LogPrintForm view;
        view.resetView(false);
        // Both dates are set to the day on which the rows of printScenario begin.
        view.findChild<QDateTimeEdit*>("dateTimeEditBegin")->setDate(QDate(2024, 3, 1));
        view.findChild<QDateTimeEdit*>("dateTimeEditEnd")->setDate(QDate(2024, 3, 1));
        BoxRecorder boxes;
        QElapsedTimer clock;
        clock.start();
        view.findChild<QPushButton*>("searchButton")->click();
        // Read before the trim, whose cost is no part of showing the rows.
        const double shownMs = milliseconds(clock);
        malloc_trim(0);
        std::printf(
            "view memory: %d print rows shown in %.0f ms; resident %.0f MiB more while the view holds "
            "them (%.0f to %.0f MiB), peak during the search %.0f MiB\n",
            static_cast<int>(view.shownRows().size()), shownMs, statusMiB("VmRSS:") - before, before,
            statusMiB("VmRSS:"), statusMiB("VmHWM:"));
    }
    SetwrightApp::session()->clearConnectors();
}

// Looks for the largest reply that gets through: growing sizes until one fails, then halving
// between the last good and the first bad size. Each try has its own printer, and any code other
// than 0, the bench's own included, counts as a failure.
void printerFigures() {
    int good = 0;
    int bad = 0;
    for (const int rows : {1000, 10000, 30000, 50000, 100000}) {
        std::size_t bytes = 0;
        double ms = 0;
        const int code = queryPrinter(rows, bytes, ms);
        std::printf("printer (TCP): %d print rows: code %d, %.1f MiB reply in %.0f ms\n", rows, code,
                    bytes / 1048576.0, ms);
        (code == 0 ? good : bad) = rows;
        // Stopping at the first failure keeps good below bad, which the halving relies on.
        if (code != 0) {
            break;
        }
    }
    // Halve the gap between the largest reply that came through and the smallest that did not.
    while (bad != 0 && bad - good > 500) {
        // With good = 50000 and bad = 100000 this tries 75000; if that comes through, 87500 is
        // next. The loop ends at a gap of 500 or less, which is why the result is printed as
        // "about". If even 1000 failed, good is 0 and 500 is the only further try.
        const int rows = (good + bad) / 2;
        std::size_t bytes = 0;
        double ms = 0;
        (queryPrinter(rows, bytes, ms) == 0 ? good : bad) = rows;
    }
    // bad is still 0 only when each of the fixed sizes came through, the last being 100000.
    if (bad == 0) {
        std::printf("printer (TCP): every print-log reply came through, up to %d rows\n", good);
    } else {
        std::printf("printer (TCP): largest print-log reply that came through: about %d rows\n", good);
    }
}

// printer-sim with this state, logged in to as root; null (and a line saying so) when that fails.
std::unique_ptr<SimulatedPrinter> loggedInPrinter(const QJsonObject& state, const char* what) {
    auto printer = std::make_unique<SimulatedPrinter>(
        std::vector<SimulatedAccount>{},
        QJsonDocument(QJsonObject{{"state", state}}).toJson(QJsonDocument::Compact).toStdString());
    if (!printer->running() || logInAsRoot(*printer, SetwrightApp::session()) != 0) {
        std::printf("%s: printer-sim did not start or let the bench in\n", what);
        return nullptr;
    }
    // The caller owns the printer and has to hold it for as long as its window makes calls.
    return printer;
}

// Runs the action and shows the widget with what it built, painted once; milliseconds.
double timedUntilPainted(QWidget& widget, const std::function<void()>& action) {
    QElapsedTimer clock;
    clock.start();
    action();
    widget.show();
    // show() leaves part of the work to queued events. Processing them and then grabbing, which
    // renders the widget into a pixmap, puts layout and painting inside the timed span, even with
    // no display.
    QCoreApplication::processEvents();
    widget.grab();
    return milliseconds(clock);
}

// Replies that grow: the window's work for each must not grow faster than the reply.
void replyFigures() {
    {
        QJsonArray print;
        // 1 << 20 is 1048576 characters of one byte in UTF-8, so 20 rows with four such cells make
        // the 80 MiB of the printout.
        const QString cell(1 << 20, QLatin1Char('x'));
        for (int i = 0; i < 20; ++i) {
            print.append(QJsonObject{{"beginTime", "2024-03-01 12:00:00"},
                                     {"endTime", "2024-03-01 12:00:30"},
                                     {"name", cell},
                                     {"clientIp", "192.168.100.101"},
                                     {"clientName", cell},
                                     {"deviceName", cell},
                                     {"copies", 1},
                                     {"result", cell}});
        }
        const QJsonObject state{{"logs", QJsonObject{{"1", print}}}};
        const auto printer = loggedInPrinter(state, "long cells");
        // Ends the whole function, so the white list and firewall figures are left out as well.
        if (!printer) {
            return;
        }
        // Declared after the printer and therefore destroyed before it.
        LogPrintForm view;
        view.resetView(false);
        view.findChild<QDateTimeEdit*>("dateTimeEditBegin")->setDate(QDate(2024, 3, 1));
        view.findChild<QDateTimeEdit*>("dateTimeEditEnd")->setDate(QDate(2024, 3, 1));
        BoxRecorder boxes;
        const double ms =
            timedUntilPainted(view, [&view] { view.findChild<QPushButton*>("searchButton")->click(); });
        // The window's own part: the page built again from the rows it holds, and painted.
        const double pageMs =
            timedUntilPainted(view, [&view] { view.findChild<QPushButton*>("firstPageButton")->click(); });
        std::printf("long cells: a page of %d print rows with four 1 MiB cells each: searched (an 80 MiB "
                    "reply) and shown in %.0f ms; the page built and painted again in %.0f ms\n",
                    view.tableModel()->rowCount(), ms, pageMs);
        SetwrightApp::session()->clearConnectors();
    }
    {
        QJsonArray addresses;
        for (int i = 0; i < 5000; ++i) {
            addresses.append(QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256));
        }
        const QJsonObject state{{"whiteList", addresses}};
        const auto printer = loggedInPrinter(state, "white list");
        if (!printer) {
            return;
        }
        // The long cells above have just been freed; left in the baseline, they would make the
        // growth look too small.
        malloc_trim(0);
        const double before = statusMiB("VmRSS:");
        cManage window;
        const double ms = timedUntilPainted(window, [&window] { window.loadWhiteList(); });
        malloc_trim(0);
        std::printf("white list: %d addresses loaded and shown in %.0f ms, %.0f MiB resident more\n",
                    static_cast<int>(window.whiteListAddresses().size()), ms, statusMiB("VmRSS:") - before);
        window.hide();
        SetwrightApp::session()->clearConnectors();
    }
    {
        QJsonArray rules;
        for (int i = 0; i < 2000; ++i) {
            // Names run from rule0 to rule1999 and local ports from 1000 to 2999, so no two rules
            // are alike.
            rules.append(QJsonObject{{"name", QStringLiteral("rule%1").arg(i)},
                                     {"type", 1},
                                     {"localIp", "0.0.0.0/0"},
                                     {"localPort", 1000 + i},
                                     {"remoteIp", "10.0.0.0/8"},
                                     {"remotePort", -1},
                                     {"protocol", "TCP"}});
        }
        const QJsonObject state{{"tables", QJsonObject{{"firewall", rules}}}};
        const auto printer = loggedInPrinter(state, "firewall");
        if (!printer) {
            return;
        }
        FirewallConfigWidget page;
        page.resetForLogin();
        const double ms = timedUntilPainted(page, [&page] { page.loadRules(); });
        // The count leaves out one row of the table that is not a rule.
        std::printf("firewall: %d rules loaded and shown in %.0f ms\n",
                    page.findChild<QTableWidget*>()->rowCount() - 1, ms);
        SetwrightApp::session()->clearConnectors();
    }
}

} // namespace

int main(int argc, char** argv) {
    int rows = 100000;
    bool repliesOnly = false;
    const int status = readBenchArguments(argc, argv,
                                          "usage: setwright-log-bench [--rows N] [--replies-only]\n"
                                          "  --rows N          rows of the view and local log figures (default 100000)\n"
                                          "  --replies-only    only the print-log replies from printer-sim\n",
                                          {{"--rows", &rows, 1, 1000000}}, {{"--replies-only", &repliesOnly}});
    // A status of 0 or more is the exit code to end with; a negative one means that the bench
    // should run.
    if (status >= 0) {
        return status;
    }
    // A platform chosen by the caller stays; otherwise the bench runs without a display. This has
    // to come before the application object, which loads the platform plugin when it is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Silences qDebug lines of the default category, which would mix with the figures and add to
    // the times.
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    SetwrightApp app(argc, argv);
    // Needed before the first database is opened: Qt searches its library paths for the plugin of
    // a driver such as SQLITECIPHER, which is not one of its own.
    QCoreApplication::addLibraryPath(QStringLiteral(QV_SQL_PLUGIN_DIR));
    protocolVersion = QString::fromLatin1(kProtocolVersion2);
    // The user log file is created in this folder later; mkpath also succeeds when the folder is
    // already there.
    QDir().mkpath(localDatabaseFolder());
    if (!repliesOnly) {
        // First, while the heap has held nothing large yet.
        viewMemory(rows);
        localFigures(rows);
        printerFigures();
    }
    // Runs with or without --replies-only; the number given with --rows has no effect on it.
    replyFigures();
    return 0;
}
