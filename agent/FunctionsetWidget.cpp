/*
 * Builds a window whose navigation tree switches between two pages, and copies the stored settings
 * rows into the settings record shared through PrinterContextManager. The constructor creates both
 * pages first, then loads the rows, and only then tells the pages to show settings and starts the
 * network detection. Clicks on the tree arrive in one slot that shows one page and hides the
 * other.
 */
#include "FunctionsetWidget.h"

#include "AgentSettingsStore.h"
#include "Barcode.h"
#include "LocalDatabase.h"
#include "Othersettings.h"
#include "PrinterContextManager.h"
#include "ui_FunctionsetWidget.h"

#include <QCloseEvent>
#include <QDebug>
#include <QJsonDocument>
#include <QTreeWidgetItem>
#include <QVariantList>

FunctionsetWidget::FunctionsetWidget(QWidget* parent) : FunctionsetWidget(Options{}, parent) {}

FunctionsetWidget::FunctionsetWidget(Options options, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::FunctionsetWidget>()) {
    ui->setupUi(this);
    // Must follow setupUi, which gives the window the size that is frozen here.
    setFixedSize(size());
    auto* item = new QTreeWidgetItem(ui->treeWidget);
    item->setText(0, tr("违规外联"));
    ui->treeWidget->setHeaderHidden(true);
    ui->treeWidget->setFrameStyle(0);
    connect(ui->treeWidget, &QTreeWidget::itemClicked, this, &FunctionsetWidget::fucSlotTest1);
    // Both pages are children of widget_1, which deletes them, so the raw pointers need no
    // cleanup.
    barcode = new Barcode(ui->widget_1);
    othersettings = new Othersettings(ui->widget_1, std::move(options.outreachTray), options.probe);
    barcode->hide();
    othersettings->show();
    const int loaded = loadSettings();
    if (loaded != 0) {
        qDebug() << "agent settings not loaded:" << loaded;
    }
    // No rows is a fresh database; anything else is a failed read, not a stored value.
    settingsRead_ = loaded == 0 || loaded == 2;
    barcode->showSettings(settingsRead_);
    othersettings->loadIllegaLcon();
    othersettings->startNetworkDetect();
}

// Defaulted here because the unique_ptr needs the complete Ui class to delete it, and the header
// only declares that class.
FunctionsetWidget::~FunctionsetWidget() = default;

int FunctionsetWidget::loadSettings() {
    LocalDatabase database(agentSettingsDatabase());
    QString text;
    if (database.queryLocalsettings(text) < 0) {
        return 1;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        return 3;
    }
    const QVariantMap reply = document.toVariant().toMap();
    // A numeric 0 and the text "0" both pass; a reply without resultCode gives an empty text and
    // counts as a failed query.
    if (reply.value(QStringLiteral("resultCode")).toString() != QLatin1String("0")) {
        return 1;
    }
    const QVariantList settingRows = reply.value(QStringLiteral("result")).toList();
    if (settingRows.isEmpty()) {
        return 2;
    }
    ClientSettings* settings = PrinterContextManager::getInstance()->getSettings();
    // Rows with an unknown group or key are skipped, and a setting without a row keeps the value
    // the record already holds.
    for (const QVariant& value : settingRows) {
        const QVariantMap row = value.toMap();
        const QString key = row.value(QStringLiteral("key")).toString();
        const QString group = row.value(QStringLiteral("group")).toString();
        const QString text = row.value(QStringLiteral("value")).toString();
        if (group == QLatin1String("feature")) {
            // Only the exact text "true" switches a feature on: "1" or "True" gives false.
            if (key == QLatin1String("illegaLcon")) {
                settings->setIllegaLcon(text == QLatin1String("true"));
            } else if (key == QLatin1String("retroDoc")) {
                settings->setRetroDoc(text == QLatin1String("true"));
            }
        } else if (group == QLatin1String("barcode")) {
            if (key == QLatin1String("barContent")) {
                settings->setBarContent(text);
            } else if (key == QLatin1String("barPosition")) {
                settings->setBarPosition(text);
            } else if (key == QLatin1String("barHor")) {
                settings->setBarHor(text);
            } else if (key == QLatin1String("barVer")) {
                settings->setBarVer(text);
            } else if (key == QLatin1String("barSize")) {
                settings->setBarSize(text);
            }
        }
    }
    return 0;
}

// Pages are matched by translated label, so these texts must equal the tree's; any other label
// leaves the current page showing.
void FunctionsetWidget::fucSlotTest1(QTreeWidgetItem* item, int) {
    const QString text = item->text(0);
    if (text == tr("条码设置")) {
        barcode->show();
        othersettings->hide();
    } else if (text == tr("违规外联")) {
        othersettings->show();
        barcode->hide();
    }
}

void FunctionsetWidget::closeEvent(QCloseEvent* event) {
    hide();
    // Ignoring the event rejects the close, so the window and its pages live on and can be shown
    // again.
    event->ignore();
}
