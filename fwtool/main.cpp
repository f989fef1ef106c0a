// Quintrel, the firmware maintenance tool: one copy at a time, bound to the first printer on USB.
#include "DeviceLink.h"
#include "LoginDialog.h"
#include "MainWindow.h"
#include "ToolConfig.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFontDatabase>
#include <QLockFile>
#include <QScreen>
#include <QTranslator>

#ifdef QV_USB_STANDIN
#include "StandInUsbAccess.h"
#endif

namespace {

const char* const kLockFileName = "kelvadrin_Quintrel.lock";
constexpr int kLockWaitMs = 100;

void installTranslator(QApplication& app, QTranslator& translator, const QString& file) {
    if (translator.load(file, QStringLiteral(":/"))) {
        app.installTranslator(&translator);
    }
}

// The resource font when the program carries one, else the one installed beside the program.
void setApplicationFont() {
    int id = QFontDatabase::addApplicationFont(QStringLiteral(":/wqy-zenhei.ttf"));
    if (id < 0) {
        id = QFontDatabase::addApplicationFont(QCoreApplication::applicationDirPath() +
                                               QStringLiteral("/wqy-zenhei.ttf"));
    }
    if (id < 0) {
        return;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        return;
    }
    QFont font(families.first());
    font.setWeight(QFont::Normal);
    font.setPointSize(10);
    QApplication::setFont(font);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);

    QLockFile lock(QDir(QDir::tempPath()).absoluteFilePath(QLatin1String(kLockFileName)));
    if (!lock.tryLock(kLockWaitMs)) {
        qDebug() << "已运行中";
        return 0;
    }

#ifdef QV_USB_STANDIN
    installStandInUsbAccessFromEnvironment();
#endif
    bindFirstUsbPrinter();

    QTranslator qtTranslator;
    installTranslator(app, qtTranslator, QStringLiteral("qt_zh_CN.qm"));
    QTranslator widgetsTranslator;
    installTranslator(app, widgetsTranslator, QStringLiteral("widgets.qm"));
    setApplicationFont();

    int width = 0;
    int height = 0;
    readWindowSize(width, height);
    mainWindow = new MainWindow; // never deleted: its destructor would shut libusb down under live links
    mainWindow->setMaximumSize(width, height);
    mainWindow->setMinimumSize(width, height);
    {
        LoginDialog login(mainWindow);
        login.close();
    }
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    mainWindow->move((available.width() - mainWindow->width()) / 2,
                     (available.height() - mainWindow->height()) / 2);
    mainWindow->show();
    return app.exec();
}
