/*
 * Reads two printer options into switches and writes an option as soon as the user flips its
 * switch. load() takes each through loadSwitch(), which asks for the value first and for the
 * support flag only once the value is there. A flip travels from the event filter, which notes
 * what was pressed, to the slot, which writes only after a left click or Space. A write that fails
 * ends in tellFailedWrite(), which decides what the switch may still claim. resetForLogin() has to
 * run between logins, because an option found unsupported stays so until then.
 */
#include "Othersettings.h"

#include "ui_Othersettings.h"

#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "GlobalError.h"
#include "PageSupport.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "ShellMessage.h"
#include "SystemFacade.h"

#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>

using pages::emitApp;
using pages::session;
using pages::token;

Othersettings::Othersettings(QWidget* parent) : QWidget(parent), ui(new Ui::Othersettings) {
    ui->setupUi(this);
    outlink.widget = ui->pushButton_outlink;
    outlink.label = ui->label;
    // The plain caption is kept because applyUsable() rewrites the label from it each time;
    // starting from the label's current text would pile up one mark after another.
    outlink.caption = ui->label->text();
    memCheck.widget = ui->widgetMemoryCheck;
    memCheck.label = ui->label_memoryCheck;
    memCheck.caption = ui->label_memoryCheck->text();
    ui->pushButton_outlink->switchStyle = 1;
    ui->widgetMemoryCheck->switchStyle = 1;
    // The switch reports presses of every button; only the left one changes a setting.
    ui->pushButton_outlink->installEventFilter(this);
    ui->widgetMemoryCheck->installEventFilter(this);
    connect(ui->pushButton_outlink, &CSwitchWidget::StateChanged, this,
            &Othersettings::slot_outlinkStateChanged);
    connect(ui->widgetMemoryCheck, &CSwitchWidget::StateChanged, this, &Othersettings::slot_memCheckChanged);
}

Othersettings::~Othersettings() = default;

// Only takes notes and passes the event on. Qt runs a filter before the widget's own handler, so
// the note is already there when the press makes the switch report StateChanged.
bool Othersettings::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        lastPressed = watched;
        lastPressLeft = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    } else if (event->type() == QEvent::KeyPress) {
        // Space switches as the left button does.
        lastPressed = watched;
        // Any other key, Tab for example, clears the flag, so an earlier left click cannot vouch
        // for a later change.
        lastPressLeft = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
    }
    return QWidget::eventFilter(watched, event);
}

// The note is not cleared after use, so the widget is compared too: a click on one switch does not
// count for the other.
bool Othersettings::leftPress(QObject* widget) const {
    return lastPressed == widget && lastPressLeft;
}

void Othersettings::resetForLogin() {
    for (Switch* entry : {&outlink, &memCheck}) {
        entry->unsupported = false;
        // Nothing of this login's printer is read yet.
        forgetSwitch(*entry);
    }
}

// Moves the widget and the remembered value together. After a successful write the slots set only
// shown, since the user's press has already moved the widget.
void Othersettings::showSwitch(Switch& entry, bool on) {
    entry.shown = on;
    entry.widget->setChecked(on);
}

// Must follow each change of read or unsupported. An option that was read but is unsupported is
// greyed without a mark; the mark stands for a failed read alone.
void Othersettings::applyUsable(Switch& entry) {
    const bool usable = entry.read && !entry.unsupported;
    entry.widget->setSwitchEnabled(usable);
    entry.label->setEnabled(usable);
    entry.label->setText(pages::readCaption(entry.caption, entry.read));
}

void Othersettings::forgetSwitch(Switch& entry) {
    entry.read = false;
    entry.shown = false;
    // Neither on nor off: the printer's value is not known.
    entry.widget->setUnknown();
    applyUsable(entry);
}

// Only the exact text "true" counts as on, the same text the slots write. The invalid QVariant
// keeps "could not be read" apart from a plain false.
QVariant Othersettings::getOptionValue(const QString& key) {
    SystemFacade facade(session());
    std::string options;
    if (facade.getOption(token(), {key}, options) != 0) {
        return QVariant();
    }
    bool ok = false;
    const QJsonValue value = pages::jsonObject(QByteArray::fromStdString(options), &ok).value(key);
    // A reply that is no JSON, or lacks the option, read nothing.
    if (!ok || !pages::answered(value)) {
        return QVariant();
    }
    return value.toString() == QLatin1String("true");
}

int Othersettings::setOptionValue(const QString& key, const QString& value) {
    SystemFacade facade(session());
    return facade.setOption(token(), {{key, value}});
}

// The result speaks of the read alone: an unsupported option still returns true, so load() does
// not list it as unread, although its switch ends up disabled.
bool Othersettings::loadSwitch(const char* option, const char* support, Switch& entry) {
    const QVariant value = getOptionValue(QLatin1String(option));
    if (!value.isValid()) {
        forgetSwitch(entry);
        return false;
    }
    entry.read = true;
    showSwitch(entry, value.toBool());
    DeviceFacade device(session());
    bool supported = false;
    device.getDeviceSettingFlag(token(), QLatin1String(support), supported);
    if (!supported) {
        // Set here and not taken back by a later load() in the same login.
        entry.unsupported = true;
    }
    applyUsable(entry);
    return true;
}

bool Othersettings::loadOutlinkState() {
    return loadSwitch("illegalityExternalConnect", "illegalityExternalConnectSupport", outlink);
}

bool Othersettings::loadMemCheckState() {
    return loadSwitch("enableMemCheck", "memCheckSupport", memCheck);
}

void Othersettings::load() {
    QStringList unread;
    bool ended = false;
    {
        qv::PrinterAction action;
        // The second read runs even when the first fails, so that one message can name both,
        // joined as "违规外联、内存检查".
        if (!loadOutlinkState()) {
            unread.append(tr("违规外联"));
        }
        if (!loadMemCheckState()) {
            unread.append(tr("内存检查"));
        }
        // Asked while the action still exists; the block then closes it before the message box
        // opens.
        ended = qv::PrinterAction::sessionEnded();
    }
    // A login that ended meanwhile is told by its own way out.
    if (!unread.isEmpty() && !ended) {
        qv::showShellMessage(this, QMessageBox::Warning, tr("其他配置"),
                             tr("未能读取%1的设置，开关已停用；再次进入此页时将重新读取。")
                                 .arg(unread.join(QStringLiteral("、"))));
    }
}

void Othersettings::slot_outlinkStateChanged(bool on) {
    if (!leftPress(ui->pushButton_outlink)) {
        return;
    }
    const int code = setOptionValue(QStringLiteral("illegalityExternalConnect"),
                                    on ? QStringLiteral("true") : QStringLiteral("false"));
    if (code == 0) {
        outlink.shown = on;
        qv::showShellMessage(this, QMessageBox::Information, tr("设置"), qv::GlobalError::rpcResultString(0));
        return;
    }
    tellFailedWrite(outlink, on, code, tr("违规外联设置失败"));
}

void Othersettings::slot_memCheckChanged(bool on) {
    if (!leftPress(ui->widgetMemoryCheck)) {
        return;
    }
    if (!pages::ask(tr("确认设置内存检查？"), tr("是否设置内存检查,设置后配置管理工具将重启?"), tr("是"),
                    tr("否"))) {
        // Nothing has been written yet, so the switch just returns to the position it had before
        // the press.
        showSwitch(memCheck, !on);
        return;
    }
    emitApp(&SetwrightApp::stopLogout);
    const int code = setOptionValue(QStringLiteral("enableMemCheck"),
                                    on ? QStringLiteral("true") : QStringLiteral("false"));
    if (code == 0) {
        memCheck.shown = on;
        // Unlike the other switch, a successful write here ends the login, in line with the
        // restart the question announced.
        emitApp(&SetwrightApp::endLogin);
        qv::showShellMessage(this, QMessageBox::Information, tr("设置"), qv::GlobalError::rpcResultString(0));
        return;
    }
    tellFailedWrite(memCheck, on, code, tr("内存检查设置失败"));
}

// Both callers handle 0 themselves, so code is a failure here. With on true, a code of 5 puts the
// switch back to off and shows the text for 5; a code of -1 leaves it unknown and disabled until
// load() reads it again.
void Othersettings::tellFailedWrite(Switch& entry, bool on, int code, const QString& failed) {
    const QString title = tr("设置");
    if (code < 0) {
        forgetSwitch(entry);
        qv::showShellMessage(this, QMessageBox::Critical, title,
                             failed + QLatin1Char('\n') + noAnswerWriteText());
        return;
    }
    // The printer kept its value: so does the switch.
    showSwitch(entry, !on);
    qv::showShellMessage(this, QMessageBox::Critical, title, qv::GlobalError::rpcResultString(code));
}
