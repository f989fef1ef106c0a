#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;

// The agent's tray icon behind a seam: on the desktop a QSystemTrayIcon; in tests (or wherever the
// platform has no tray) a stand-in that keeps what it was given and reports balloons as a signal.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~TrayIcon() override = default;

    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() const = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& tip) = 0;
    virtual void setContextMenu(QMenu* menu) = 0;
    virtual void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                             int millisecondsTimeoutHint) = 0;

    // The platform's tray icon.
    static std::unique_ptr<TrayIcon> createSystemTray();

signals:
    void messageShown(QString title, QString text, int icon, int millisecondsTimeoutHint);
};

// Keeps the icon's state in memory; every balloon is reported through messageShown.
class RecordingTrayIcon : public TrayIcon {
    Q_OBJECT

public:
    using TrayIcon::TrayIcon;

    void setVisible(bool visible) override {
        visible_ = visible;
        shownWithoutIcon_ = shownWithoutIcon_ || (visible && icon_.isNull());
    }
    bool isVisible() const override { return visible_; }
    void setIcon(const QIcon& icon) override { icon_ = icon; }
    void setToolTip(const QString& tip) override { toolTip_ = tip; }
    void setContextMenu(QMenu* menu) override { menu_ = menu; }
    void showMessage(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                     int millisecondsTimeoutHint) override {
        emit messageShown(title, text, static_cast<int>(icon), millisecondsTimeoutHint);
    }

    QIcon icon() const { return icon_; }
    QString toolTip() const { return toolTip_; }
    QMenu* contextMenu() const { return menu_; }
    // Whether it was ever made visible while it had no image.
    bool shownWithoutIcon() const { return shownWithoutIcon_; }

private:
    bool visible_ = false;
    bool shownWithoutIcon_ = false;
    QIcon icon_;
    QString toolTip_;
    QMenu* menu_ = nullptr;
};
