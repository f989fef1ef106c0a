#include "AwayFromWindow.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <thread>
#include <utility>

namespace {

// How long a wait goes unmarked before the cursor says the window is busy.
constexpr int kBusyCursorDelayMs = 300;

bool onWindowThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<const QApplication*>(app) != nullptr && QThread::currentThread() == app->thread();
}

} // namespace

BusyCursorWhileWaiting::BusyCursorWhileWaiting() {
    noticed_.setSingleShot(true);
    QObject::connect(&noticed_, &QTimer::timeout, [this] {
        shown_ = true;
        QApplication::setOverrideCursor(Qt::BusyCursor);
    });
    noticed_.start(kBusyCursorDelayMs);
}

BusyCursorWhileWaiting::~BusyCursorWhileWaiting() {
    if (shown_) {
        QApplication::restoreOverrideCursor();
    }
}

void runAwayFromWindow(const std::function<void()>& work) {
    if (!onWindowThread()) {
        work();
        return;
    }
    QEventLoop waiting;
    // A plain thread, joined: what work changes is the caller's again once it has returned.
    std::thread worker([&work, &waiting] {
        work();
        // Posted, so it ends the loop also when the loop has not started yet. By name: a functor
        // would be a slot object that both threads let go of, ordered only inside Qt.
        QMetaObject::invokeMethod(&waiting, "quit", Qt::QueuedConnection);
    });
    const BusyCursorWhileWaiting busyCursor;
    // Sockets wait as well: a newcomer to the single-instance lock is served from the main loop,
    // where a quit it asks for takes effect. A quit of the application ends this loop early: the
    // rest of work is waited for here.
    waiting.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    worker.join();
}

UserInputDropped::UserInputDropped(std::function<void(QObject*)> onClose) : onClose_(std::move(onClose)) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible()) {
                below_.append(window);
            }
        }
    }
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

UserInputDropped::~UserInputDropped() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool UserInputDropped::belowTheWait(QObject* watched) const {
    QWindow* window = nullptr;
    if (watched->isWindowType()) {
        window = static_cast<QWindow*>(watched);
        while (window->parent() != nullptr) {
            window = window->parent();
        }
    } else if (watched->isWidgetType()) {
        window = static_cast<QWidget*>(watched)->window()->windowHandle();
    } else {
        // Not a window's: held back, as all input was.
        return true;
    }
    return window == nullptr || below_.contains(window);
}

bool UserInputDropped::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        // A box above the wait closes as it would anywhere: that is no close of the waiting window.
        if (onClose_ && belowTheWait(watched)) {
            onClose_(watched);
        }
        return false;
    }
    // What the program sends itself is no user's input.
    if (!event->spontaneous()) {
        return false;
    }
    if (!belowTheWait(watched)) {
        return false;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken by the window, so that no shortcut acts on it either.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}
