/*
 * Connects the page's controls with the shared ClientSettings record and the settings database.
 * showSettings copies the record into the controls and the page's own values; the slots then
 * change those values and set a mark for what was touched. The finish button writes the marked
 * values and passes each to the record once its write has succeeded, while the retroDoc switch is
 * written as soon as it changes. Button ids start at 1 and serve as index plus one into the tables
 * of positions and sizes.
 */
#include "Barcode.h"

#include "AgentSettingsStore.h"
#include "PrinterContextManager.h"
#include "ui_Barcode.h"
#include "widgets/MessageBoxes.h"

#include <QButtonGroup>
#include <QDebug>
#include <QSignalBlocker>

namespace {

// The order must match contentBoxes(), since boxes and keys are paired by index. No key occurs
// inside another, which the substring search in showSettings depends on.
const char* const kContentKeys[7] = {"PrinterName", "PrinterIP", "PCName", "Date", "Time", "Copies", "Pages"};
const char* const kSizes[4] = {"1.4", "1.6", "1.8", "2.0"};

// A position's stored name and the limits, in millimetres, of the offsets allowed there.
struct Position {
    const char* key;
    int xMinimum;
    int xMaximum;
    int yMinimum;
    int yMaximum;
};
const Position kPositions[8] = {
    {"upperLeft", 0, 26, 0, 5},      {"upperMiddle", -26, 26, 0, 5},  {"upperRight", -26, 0, 0, 5},
    {"leftMiddle", 0, 5, -26, 26},   {"rightMiddle", -5, 0, -26, 26}, {"lowerLeft", 0, 26, -5, 0},
    {"lowerMiddle", -26, 26, -5, 0}, {"lowerRight", -26, 0, -5, 0},
};

ClientSettings* settings() {
    return PrinterContextManager::getInstance()->getSettings();
}

} // namespace

Barcode::Barcode(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::Barcode>()) {
    ui->setupUi(this);
    positionGroup = new QButtonGroup(this);
    int id = 1;
    // The order must follow kPositions: the third button, upper right, gets id 3 and so the entry
    // kPositions[2].
    for (QAbstractButton* button :
         {ui->radioButton_upperleft, ui->radioButton_uppermiddle, ui->radioButton_upperright,
          ui->radioButton_leftmiddle, ui->radioButton_rightmiddle, ui->radioButton_lowerleft,
          ui->radioButton_lowermiddle, ui->radioButton_lowerright}) {
        positionGroup->addButton(button, id++);
    }
    sizeGroup = new QButtonGroup(this);
    id = 1;
    for (QAbstractButton* button :
         {ui->radioButton_size14, ui->radioButton_size16, ui->radioButton_size18, ui->radioButton_size20}) {
        sizeGroup->addButton(button, id++);
    }
    // idClicked and clicked do not fire for setChecked, so showSettings can set these buttons
    // without marking anything as changed.
    connect(positionGroup, &QButtonGroup::idClicked, this, &Barcode::barcodePosition);
    connect(sizeGroup, &QButtonGroup::idClicked, this, &Barcode::barcodeSize);
    for (QAbstractButton* box : contentBoxes()) {
        connect(box, &QAbstractButton::clicked, this, &Barcode::SetcheckboxBarcodecontent);
    }
    connect(ui->checkBox_retroDoc, &QCheckBox::stateChanged, this, &Barcode::onRetroDocChanged);
    connect(ui->pushButton_barcode, &QPushButton::clicked, this, &Barcode::onpushButton_barcodeClicked);
    // textChanged fires for a value set or limited by code as well as for typing. An offset that a
    // new position's range has moved is thus marked and stored too.
    connect(ui->spinBox_x, &QSpinBox::textChanged, this, [this](const QString&) { horChanged = true; });
    connect(ui->spinBox_y, &QSpinBox::textChanged, this, [this](const QString&) { verChanged = true; });
}

Barcode::~Barcode() = default;

QString Barcode::joinedContent() const {
    QStringList parts;
    // Parts that are switched off stay in as empty texts, so there are six dashes in all:
    // PrinterName and Date alone give "PrinterName---Date---".
    for (const QString& part : contentParts) {
        parts << part;
    }
    return parts.join(QLatin1Char('-'));
}

std::array<QAbstractButton*, 7> Barcode::contentBoxes() const {
    return {ui->checkBox_printName, ui->checkBox_printIp, ui->checkBox_userName, ui->checkBox_date,
            ui->checkBox_time,      ui->checkBox_copies,  ui->checkBox_pages};
}

void Barcode::showSettings(bool stored) {
    showingSettings = true;
    writeShown = stored;
    // A change of state runs onRetroDocChanged before setChecked returns, so both flags must be
    // set beforehand. If the box already shows this value, no signal comes and nothing is written.
    ui->checkBox_retroDoc->setChecked(settings()->getRetroDoc());
    showingSettings = false;
    barContent = settings()->getBarContent();
    barPosition = settings()->getBarPosition();
    barSize = settings()->getBarSize();
    barHor = settings()->getBarHor();
    barVer = settings()->getBarVer();
    const auto boxes = contentBoxes();
    for (int i = 0; i < 7; ++i) {
        const bool on = barContent.contains(QLatin1String(kContentKeys[i]));
        boxes[static_cast<size_t>(i)]->setChecked(on);
        contentParts[static_cast<size_t>(i)] = on ? QLatin1String(kContentKeys[i]) : QString();
    }
    for (int i = 0; i < 8; ++i) {
        if (barPosition == QLatin1String(kPositions[i].key)) {
            positionGroup->button(i + 1)->setChecked(true);
            // Called directly because setChecked does not trigger the click slot. The ranges must
            // be in place before the offsets are set below: under the 0 to 26 of "upperLeft", an
            // offset of -20 stored for "upperRight" would turn into 0.
            applyPosition(i + 1);
            break;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (barSize == QLatin1String(kSizes[i])) {
            sizeGroup->button(i + 1)->setChecked(true);
            break;
        }
    }
    // Empty or unreadable text becomes 0, and the spin box pulls a value outside its range to the
    // nearest limit.
    ui->spinBox_x->setValue(barHor.toInt());
    ui->spinBox_y->setValue(barVer.toInt());
}

// The user's click sets the mark here; showSettings calls applyPosition itself and so leaves the
// mark alone.
void Barcode::barcodePosition(int id) {
    positionChanged = true;
    if (!applyPosition(id)) {
        positionChanged = false;
    }
}

bool Barcode::applyPosition(int id) {
    if (id < 1 || id > 8) {
        return false;
    }
    const Position& position = kPositions[id - 1];
    barPosition = QLatin1String(position.key);
    setOffsetRanges(tr("横向取值范围：%1mm~%2mm").arg(position.xMinimum).arg(position.xMaximum),
                    position.xMinimum, position.xMaximum,
                    tr("纵向取值范围：%1mm~%2mm").arg(position.yMinimum).arg(position.yMaximum),
                    position.yMinimum, position.yMaximum);
    return true;
}

void Barcode::setOffsetRanges(const QString& horizontalHint, int xMinimum, int xMaximum,
                              const QString& verticalHint, int yMinimum, int yMaximum) {
    ui->label_4->setText(horizontalHint);
    // A current value outside the new limits is moved to the nearest one: x at 20 under
    // "upperLeft" becomes 0 on changing to "upperRight", whose range is -26 to 0.
    ui->spinBox_x->setRange(xMinimum, xMaximum);
    ui->label_5->setText(verticalHint);
    ui->spinBox_y->setRange(yMinimum, yMaximum);
}

void Barcode::barcodeSize(int id) {
    sizeChanged = true;
    if (id < 1 || id > 4) {
        sizeChanged = false;
        return;
    }
    barSize = QLatin1String(kSizes[id - 1]);
}

void Barcode::SetcheckboxBarcodecontent() {
    contentChanged = true;
    const auto boxes = contentBoxes();
    // All seven parts are rebuilt from the boxes, so it does not matter which one was clicked.
    for (int i = 0; i < 7; ++i) {
        contentParts[static_cast<size_t>(i)] =
            boxes[static_cast<size_t>(i)]->isChecked() ? QLatin1String(kContentKeys[i]) : QString();
    }
}

void Barcode::setControlsEnabled(bool enabled) {
    for (QAbstractButton* button : positionGroup->buttons()) {
        button->setEnabled(enabled);
    }
    for (QAbstractButton* button : sizeGroup->buttons()) {
        button->setEnabled(enabled);
    }
    for (QAbstractButton* box : contentBoxes()) {
        box->setEnabled(enabled);
    }
    // The retroDoc box is not among the controls switched here; disabled with them, it could not
    // be turned on again.
    for (QWidget* widget :
         std::initializer_list<QWidget*>{ui->pushButton_barcode, ui->spinBox_x, ui->spinBox_y}) {
        widget->setEnabled(enabled);
    }
}

void Barcode::onRetroDocChanged(int state) {
    if (state != Qt::Checked && state != Qt::Unchecked) {
        return;
    }
    const bool on = state == Qt::Checked;
    // Done before the early return below, since the controls have to follow the switch even when
    // nothing may be written.
    setControlsEnabled(on);
    qDebug() << (on ? "retroDoc outreach open" : "retroDoc outreach close");
    if (showingSettings && !writeShown) {
        return;
    }
    // The start-up write repeats the stored choice; only a change by the user is reported when it fails.
    const bool saved = saveAgentSetting(QStringLiteral("retroDoc"),
                                        on ? QStringLiteral("true") : QStringLiteral("false"),
                                        QStringLiteral("feature"));
    if (saved) {
        // The record follows the database, so it does not take a value that was not stored.
        settings()->setRetroDoc(on);
        return;
    }
    if (!showingSettings) {
        // Not stored: the switch goes back to what is in force before the user is told.
        {
            // Without the blocker, setChecked would enter this slot again and start another write.
            // It also keeps the slot from updating the controls, which is why they are set by hand
            // afterwards.
            const QSignalBlocker blocker(ui->checkBox_retroDoc);
            ui->checkBox_retroDoc->setChecked(!on);
        }
        setControlsEnabled(!on);
        tellAgentSettingNotSaved(this);
    }
}

void Barcode::onpushButton_barcodeClicked() {
    // Stays true when no mark is set, so a click without changes reports success too.
    bool allSaved = true;
    // A value whose write fails keeps its change mark and the record keeps its old value. After a
    // failed write the rest are not tried: each would wait for the lock again.
    const auto save = [&](bool& mark, const char* key, const QString& value,
                          void (ClientSettings::*set)(QString)) {
        if (!mark || !allSaved) {
            return;
        }
        if (saveAgentSetting(QLatin1String(key), value, QStringLiteral("barcode"))) {
            mark = false;
            (settings()->*set)(value);
        } else {
            allSaved = false;
        }
    };
    if (contentChanged) {
        barContent = joinedContent();
    }
    save(contentChanged, "barContent", barContent, &ClientSettings::setBarContent);
    // If this write fails, barContent is already stored and its mark cleared, while barPosition
    // and any marked values after it are tried again at the next click.
    save(positionChanged, "barPosition", barPosition, &ClientSettings::setBarPosition);
    if (horChanged) {
        barHor = ui->spinBox_x->text();
    }
    save(horChanged, "barHor", barHor, &ClientSettings::setBarHor);
    if (verChanged) {
        barVer = ui->spinBox_y->text();
    }
    save(verChanged, "barVer", barVer, &ClientSettings::setBarVer);
    save(sizeChanged, "barSize", barSize, &ClientSettings::setBarSize);

    qv::MessageBoxRequest request;
    request.icon = allSaved ? QMessageBox::Information : QMessageBox::Warning;
    request.parent = this;
    request.title = tr("提示");
    request.text = allSaved ? tr("配置成功！") : tr("配置失败！");
    request.buttons << tr("确定");
    qv::MessageBoxes::show(request);
}
