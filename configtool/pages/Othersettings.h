#pragma once

#include <QVariant>
#include <QWidget>

#include <memory>

class CSwitchWidget;
class QLabel;

namespace Ui {
class Othersettings;
}

// The "其他配置" tab: the illegal external connection and memory check switches, each written as
// soon as it is flipped.
class Othersettings : public QWidget {
    Q_OBJECT

public:
    explicit Othersettings(QWidget* parent = nullptr);
    ~Othersettings() override;

    // Reads both switches; one that could not be read is switched off and made unclickable, and the
    // page says once which.
    void load();
    // Each true when the option was read.
    bool loadOutlinkState();
    bool loadMemCheckState();
    // A new login: both switches are offered again until the printer says otherwise.
    void resetForLogin();

    // What the switches show.
    bool outlinkShown() const { return outlink.shown; }
    bool memCheckShown() const { return memCheck.shown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void slot_outlinkStateChanged(bool on);
    void slot_memCheckChanged(bool on);

private:
    // One switch: its shown value, whether that was read, and whether the printer lacks the option.
    struct Switch {
        CSwitchWidget* widget = nullptr;
        QLabel* label = nullptr;
        QString caption;
        bool shown = false;
        bool read = false;
        bool unsupported = false;
    };

    // The option as a bool; an invalid value when it could not be read.
    QVariant getOptionValue(const QString& key);
    int setOptionValue(const QString& key, const QString& value);
    bool loadSwitch(const char* option, const char* support, Switch& entry);
    void showSwitch(Switch& entry, bool on);
    // Clickable only when read and supported.
    void applyUsable(Switch& entry);
    // A write that got no answer: the printer's value is not known until the page reads it again.
    void forgetSwitch(Switch& entry);
    // A write that did not succeed: refused, the switch goes back; without an answer, it is not read.
    void tellFailedWrite(Switch& entry, bool on, int code, const QString& failed);
    // Whether the press that toggled a switch was the left button's.
    bool leftPress(QObject* widget) const;

    std::unique_ptr<Ui::Othersettings> ui;
    Switch outlink;
    Switch memCheck;
    QObject* lastPressed = nullptr;
    bool lastPressLeft = false;
};
