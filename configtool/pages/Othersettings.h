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

    void loadOutlinkState();
    void loadMemCheckState();
    // A new login: both switches are offered again until the printer says otherwise.
    void resetForLogin();

    // What the switches show.
    bool outlinkShown() const { return outlinkOn; }
    bool memCheckShown() const { return memCheckOn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void slot_outlinkStateChanged(bool on);
    void slot_memCheckChanged(bool on);

private:
    QVariant getOptionValue(const QString& key);
    int setOptionValue(const QString& key, const QString& value);
    void loadSwitch(const char* option, const char* support, CSwitchWidget* widget, QLabel* label,
                    bool& shown);
    void showSwitch(CSwitchWidget* widget, bool& shown, bool on);
    // Whether the press that toggled a switch was the left button's.
    bool leftPress(QObject* widget) const;

    std::unique_ptr<Ui::Othersettings> ui;
    bool outlinkOn = false;
    bool memCheckOn = false;
    QObject* lastPressed = nullptr;
    bool lastPressLeft = false;
};
