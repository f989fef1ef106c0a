/*
 * Passes each tray call on to a QSystemTrayIcon and also emits messageShown for every balloon, so
 * a listener on the base class hears of it here as it does with RecordingTrayIcon.
 */
#include "TrayIcon.h"

namespace {

class SystemTrayIcon : public TrayIcon {
public:
    void setVisible(bool visible) override { icon_.setVisible(visible); }
    bool isVisible() const override { return icon_.isVisible(); }
    void setIcon(const QIcon& icon) override { icon_.setIcon(icon); }
    void setToolTip(const QString& tip) override { icon_.setToolTip(tip); }
    void setContextMenu(QMenu* menu) override { icon_.setContextMenu(menu); }
    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int millisecondsTimeoutHint) override {
        icon_.showMessage(title, text, icon, millisecondsTimeoutHint);
        // Emitted whether or not the desktop displayed the balloon.
        emit messageShown(title, text, static_cast<int>(icon), millisecondsTimeoutHint);
    }

private:
    QSystemTrayIcon icon_;
};

} // namespace

std::unique_ptr<TrayIcon> TrayIcon::createSystemTray() {
    return std::make_unique<SystemTrayIcon>();
}
