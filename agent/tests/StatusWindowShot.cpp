// Shows the status window with two simulated printers and the settings window, and saves a picture
// of the screen for each (run under xvfb-run; not a test).
#include "AgentSettingsStore.h"
#include "AgentTestSupport.h"
#include "ClientTestSupport.h"
#include "FunctionsetWidget.h"
#include "ListenPrinterStatus.h"
#include "PrinterContextManager.h"
#include "SimulatorProcess.h"
#include "Status.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QScreen>
#include <QTest>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The settings window loads its settings with the tree's own database driver, as the agent does.
    QCoreApplication::addLibraryPath(QStringLiteral(QV_SQL_PLUGIN_DIR));
    // The result is negative when the font file cannot be loaded; the application then keeps its
    // default font and the pictures are still taken.
    const int font = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");
    if (font >= 0) {
        QFont appFont(QFontDatabase::applicationFontFamilies(font).value(0), 11);
        QApplication::setFont(appFont);
    }
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    TemporaryFolder folder;
    // Keeps the settings in the temporary folder, so a run neither reads nor changes the user's
    // own.
    setAgentSettingsDatabase(QString::fromStdString(folder.path()) + "/settings.db");
    const std::string scenario = writeTwoTonerScenario(folder.path(), "[2,32]");
    const std::string first = freeLoopbackAddress();
    SimulatorProcess one(first);
    const std::string second = freeLoopbackAddress();
    SimulatorProcess two(second, {"--scenario", scenario});
    for (const auto& [queue, address] : {std::pair{"RK-M52TX", first}, std::pair{"RK-C4120DNTX", second}}) {
        auto context = PrinterContextManager::getInstance()->addPrinterContext(
            QString::fromStdString(address), queue, false, 0, 0);
        context->setModel("Ozmira TX4460dn");
        context->setSupportToner(true);
    }
    Status window;
    ListenPrinterStatus poller;
    // Connected before the first poll, because a poll emits its result during the call and the
    // window would miss it.
    QObject::connect(&poller, &ListenPrinterStatus::printerStatusChanged, &window,
                     &Status::onPrinterStatusChanged);
    window.onAddPrinter("RK-M52TX");
    window.onAddPrinter("RK-C4120DNTX");
    poller.getPrinterStatusOnPrivateChannel("RK-M52TX");
    poller.getPrinterStatusOnPrivateChannel("RK-C4120DNTX");
    // A second result for the same queue adds another record to its history, even though the
    // printer's state has not changed.
    poller.getPrinterStatusOnPrivateChannel("RK-C4120DNTX");
    window.move(0, 0);
    window.show();
    // Runs the event loop for half a second so that the window is laid out and painted before the
    // screen is grabbed.
    QTest::qWait(500);
    QApplication::primaryScreen()->grabWindow(0, 0, 0, 900, 500).save(out + "/status-window.png");
    window.hide();

    FunctionsetWidget::Options options;
    options.outreachTray = std::make_unique<RecordingTrayIcon>();
    // Points the settings window's probe at a loopback port where nothing listens, so no other
    // machine is contacted.
    options.probe.host = QStringLiteral("127.0.0.1");
    options.probe.port = static_cast<quint16>(freeLoopbackPort());
    // The options own the tray icon through a unique_ptr, so they can be moved but not copied.
    FunctionsetWidget settings(std::move(options));
    settings.move(0, 0);
    settings.show();
    QTest::qWait(500);
    QApplication::primaryScreen()->grabWindow(0, 0, 0, 900, 520).save(out + "/settings-window.png");
    return 0;
}
