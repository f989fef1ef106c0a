// Logs in to printer-sim through Setwright's own windows and saves a picture of the screen with
// the login dialog, the main window (on its first, network, white list, firewall and information pages, and
// while the printer holds 时间同步), the
// audit window with a searched log view (one job name of 5,000 characters) and its export dialog, and
// what the idle lock leaves (run under xvfb-run; not a test).

#include "SetwrightTestSupport.h"

#include "ProgramPages.h"
#include "SetwrightApp.h"
#include "StartupSettings.h"
#include "cManage.h"
#include "logs/LogViews.h"
#include "secadmWidget.h"

#include <QAction>
#include <QDateTimeEdit>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {

void shoot(const QString& path) {
    QTest::qWait(700);
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv) {
    SetwrightApp app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QTranslator errorTexts;
    if (errorTexts.load(QStringLiteral(":/globalerror_zh_CN.qm"))) {
        app.installTranslator(&errorTexts);
    }
    QTranslator widgetTexts;
    if (widgetTexts.load(QStringLiteral(":/widgets.qm"))) {
        app.installTranslator(&widgetTexts);
    }
    const int font = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");
    if (font >= 0) {
        QFont appFont(QFontDatabase::applicationFontFamilies(font).value(0), 11);
        QGuiApplication::setFont(appFont);
    }
    QDir().mkpath(dataFolderPath());
    addProgramPages();
    const std::string longName(5000, 'n');
    SimulatedPrinter printer({}, R"({"state": {"tables": {"firewall": [
        {"type": 1, "protocol": "RAW", "localPort": 9101, "remoteIp": "0.0.0.0/0"}]},
        "whiteList": ["10.0.0.1", "10.0.0.2", "192.168.100.101"],
        "logs": {"1": [{"beginTime": "2024-03-01 12:00:00", "endTime": "2024-03-01 12:00:30",
                        "name": ")" + longName +
                                     R"(", "clientIp": "10.0.0.5", "pages": 3,
                        "copies": 10000000000, "duplex": 1, "color": 0, "result": "success"},
                       {"beginTime": "2024-03-01 13:00:00", "endTime": "2024-03-01 13:00:30",
                        "name": "report.pdf", "clientIp": "10.0.0.6", "pages": 1, "copies": 1,
                        "duplex": 0, "color": 1, "result": "success"}]}},
        "faults": [{"method": "syncTime", "action": "stall", "seconds": 4}]})");
    if (!printer.running()) {
        std::fprintf(stderr, "printer-sim did not start\n");
        return 1;
    }
    BoxRecorder boxes;

    openNetworkLogin(app, printer.address(), QStringLiteral("root"));
    shoot(out + QStringLiteral("/login-dialog.png"));
    cManage* window = logInToMainWindow(app, printer);
    if (window == nullptr || !printerTimeShown(app)) {
        std::fprintf(stderr, "no main window\n");
        return 1;
    }
    shoot(out + QStringLiteral("/main-window.png"));
    // The printer holds 时间同步: the window goes on painting (its clock runs) while the call waits.
    QTimer::singleShot(1500, &app, [&out] { shoot(out + QStringLiteral("/main-window-stalled-sync.png")); });
    if (auto* sync = window->findChild<QPushButton*>(QStringLiteral("pushButton_syncTime"))) {
        sync->click();
    }
    showPage(window, QStringLiteral("网络配置"));
    shoot(out + QStringLiteral("/main-window-network.png"));
    showPage(window, QStringLiteral("安全认证"));
    shoot(out + QStringLiteral("/main-window-white-list.png"));
    showPage(window, QStringLiteral("防火墙配置"));
    shoot(out + QStringLiteral("/main-window-firewall.png"));
    showPage(window, QStringLiteral("打印机信息"));
    shoot(out + QStringLiteral("/main-window-information.png"));
    closeSession(app);

    pressLogin(openNetworkLogin(app, printer.address(), QStringLiteral("secadm")));
    if (!auditWindowShown(app)) {
        std::fprintf(stderr, "no audit window\n");
        return 1;
    }
    shoot(out + QStringLiteral("/audit-window.png"));
    secadmWidget* audit = app.auditWindowWidget();
    for (QAction* action : audit->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("打印机用户打印日志")) {
            action->trigger();
        }
    }
    if (auto* begin = audit->printLogView()->findChild<QDateTimeEdit*>(QStringLiteral("dateTimeEditBegin"))) {
        begin->setDate(QDate(2024, 3, 1));
    }
    if (auto* search = audit->printLogView()->findChild<QPushButton*>(QStringLiteral("searchButton"))) {
        search->click();
    }
    shoot(out + QStringLiteral("/audit-window-print-log.png"));
    // The idle lock fires while the export's save dialog is open: it hides the audit window and its
    // views and closes the dialog; the login dialog is left.
    QTimer::singleShot(0, &app, [&app, &out] {
        shoot(out + QStringLiteral("/audit-export-dialog.png"));
        app.setLockTimerInterval(100);
        app.startLockTimer();
    });
    if (auto* exportButton = audit->printLogView()->findChild<QPushButton*>(QStringLiteral("exportButton"))) {
        exportButton->click();
    }
    shoot(out + QStringLiteral("/after-idle-lock.png"));
    for (const QString& text : boxes.texts()) {
        std::printf("box: %s\n", qPrintable(text));
    }
    closeSession(app);
    return 0;
}
