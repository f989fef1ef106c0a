#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AboutWidget.h"
#include "DeviceLink.h"
#include "ToolConfig.h"
#include "ToolStartup.h"
#include "UpgradeTableWidget.h"

#include <QCloseEvent>
#include <QLabel>
#include <QTabBar>

MainWindow* mainWindow = nullptr;
QLabel* statusLabel = nullptr;

namespace {

enum TabPosition { UpgradeTabPosition = 0, AboutTabPosition = 3 };

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), form(std::make_unique<Ui::MainWindow>()) {
    form->setupUi(this);
    statusLabel = new QLabel(QStringLiteral("就绪"), form->statusbar);
    form->statusbar->addWidget(statusLabel, 0);

    QString title = QStringLiteral("Drusil系列 固件维护工具");
    debugSettings = readDebugSettings();
    if (debugSettings.enable) {
        title += QStringLiteral("(DEBUG)");
    }
    setWindowTitle(title);
    // From the program's own config.ini, like every other key: a launcher's working folder is not ours.
    port_ = readMainPort();

    const QStringList captions = readGroupValues(QStringLiteral("TAB_NAME"));
    for (int position = 0; position < captions.size(); ++position) {
        const QString& caption = captions.at(position);
        if (caption.isEmpty()) {
            continue;
        }
        if (position == UpgradeTabPosition) {
            // Its constructor already reads the printer, under a progress dialog of its own.
            upgradeTab_ = new UpgradeTableWidget;
            upgradeTab_->setParent(form->tabWidget);
            form->tabWidget->addTab(upgradeTab_, caption);
        }
        if (position == AboutTabPosition) {
            aboutTab_ = new AboutWidget;
            form->tabWidget->addTab(aboutTab_, QStringLiteral("关于"));
        }
    }
    form->tabWidget->tabBar()->setFocusPolicy(Qt::NoFocus);
    form->tabWidget->setCurrentIndex(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // The program ends with its window, also when the close comes during a stop's wait, while the
    // progress dialog still stands and would keep the program going: the action's call is cut and
    // its outcome told as for any cut call.
    quitTool();
}

MainWindow::~MainWindow() {
    exitToolUsb();
}
