/*
 * Logs the application's shared session in to a simulated printer, answers modal dialogs from a
 * timer, and measures whether captions are drawn whole. The login helpers share the one
 * LoginContext: logInto points it at a printer and leaves the login itself to logInAgain, which
 * stores the new token there. The caption count shows the page's window first, then puts each
 * marked label through the layout and geometry check.
 */
#include "PageTestSupport.h"

#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightApp.h"
#include "SharedSettings.h"
#include "widgets/PushButton.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

void PageTest::TearDown() {
    SetwrightApp::instance()->loginContext()->clearConnectors();
}

bool logInto(SimulatedPrinter& printer, const QString& serverVersion, const QString& firmwareVersion) {
    const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
    context->clearConnectors();
    context->setConnectMode(LoginContext::kNetworkMode);
    context->setHost(printer.address());
    if (!logInAgain()) {
        return false;
    }
    // A refused login has returned by now, with the new host already set but the versions
    // untouched.
    context->setServerVersion(serverVersion);
    context->setFirmwareVersion(firmwareVersion);
    return true;
}

bool logInAgain() {
    const QSharedPointer<LoginContext> context = SetwrightApp::instance()->loginContext();
    UserFacade user(context);
    const QString identifier = SharedSettings::instance().accountIdentifier(QStringLiteral("root"));
    // The login takes the identifier's MD5 as 32 lower-case hex digits, not the identifier itself.
    const QString password =
        QString::fromLatin1(QCryptographicHash::hash(identifier.toUtf8(), QCryptographicHash::Md5).toHex());
    if (user.login(QStringLiteral("root"), password, QString()) != 0) {
        return false;
    }
    context->setToken(user.token);
    return true;
}

// Call this before the step that opens the dialog: exec() blocks its caller, and the timer then
// fires inside the dialog's own event loop. The timer polls until a dialog shows, however late.
void onNextDialog(const std::function<void(QDialog*)>& act) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        // Stopped before act runs, since act may spin an event loop and the next tick would run it
        // again. Deletion is deferred because this lambda belongs to the timer.
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

void saveScreenshot(QWidget* widget, const QString& name) {
    const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        return;
    }
    // The larger of each dimension wins: a hint of 640 x 500 gives 900 x 500.
    widget->resize(widget->sizeHint().expandedTo(QSize(900, 420)));
    widget->show();
    QApplication::processEvents();
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

PushButton* cellButton(QTableWidget* table, int row, int column, const QString& caption) {
    // The cell must hold a widget; the button may sit at any depth inside it.
    for (PushButton* button : table->cellWidget(row, column)->findChildren<PushButton*>()) {
        if (button->text() == caption) {
            return button;
        }
    }
    return nullptr;
}

::testing::AssertionResult showsWholeText(QLabel* label) {
    QWidget* window = label->window();
    window->show();
    // Lays out every level, as the first paint would.
    for (QWidget* level = label; level != nullptr; level = level->parentWidget()) {
        if (level->layout() != nullptr) {
            level->layout()->activate();
        }
    }
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString text = label->text();
    const QSize needed = label->sizeHint();
    // The width is held to the size hint, the height only to one line of the font.
    if (label->width() < needed.width() || label->height() < label->fontMetrics().height()) {
        return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" needs " << needed.width() << " x "
                                             << label->fontMetrics().height() << ", has " << label->width()
                                             << " x " << label->height();
    }
    const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
    if (!window->rect().contains(inWindow)) {
        return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" reaches out of its window";
    }
    // Siblings share the parent's coordinates, so their geometries compare directly. An overlap
    // fails whichever widget is on top; touching edges pass.
    for (QWidget* sibling : label->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sibling != label && sibling->isVisible() && sibling->geometry().intersects(label->geometry())) {
            return ::testing::AssertionFailure() << "\"" << text.toStdString() << "\" lies under "
                                                 << sibling->objectName().toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

int expectMarkedCaptionsShowWhole(QWidget* page) {
    page->window()->show();
    int marked = 0;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->isVisibleTo(page->window()) && label->text().contains(QStringLiteral("(未能读取)"))) {
            ++marked;
            // A caption that fails is still counted, and the rest are still checked.
            EXPECT_TRUE(showsWholeText(label)) << label->objectName().toStdString();
        }
    }
    return marked;
}
