// The input filter of a wait on the window's thread: the windows open when the wait began take no
// input, a window opened during the wait takes it as any, and only a close of a window below the
// wait is reported.

#include "AwayFromWindow.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>

class AwayFromWindowTest : public QObject {
    Q_OBJECT

private:
    // Shows a box during the wait, gives it the user's input once it is up and returns its answer
    // (the index of its button), or -1 when the input did not reach it and it was closed here.
    static int boxAnswer(const std::function<void(QMessageBox&)>& input) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("连接异常"),
                        QStringLiteral("与打印机的连接已断开"));
        QPushButton* ok = box.addButton(QStringLiteral("确 定"), QMessageBox::AcceptRole);
        QTimer press;
        connect(&press, &QTimer::timeout, [&] {
            if (box.isVisible() && box.windowHandle() != nullptr && box.windowHandle()->isExposed()) {
                press.stop();
                input(box);
            }
        });
        QTimer rescue;
        rescue.setSingleShot(true);
        connect(&rescue, &QTimer::timeout, [&box] { box.done(-1); });
        press.start(10);
        rescue.start(10000);
        box.exec();
        return box.clickedButton() == ok ? 0 : -1;
    }

private slots:
    void inputReachesOnlyWindowsOpenedDuringTheWait() {
        QLineEdit below;
        below.show();
        QVERIFY(QTest::qWaitForWindowExposed(&below));
        QList<QObject*> closed;
        const UserInputDropped held([&closed](QObject* object) { closed.append(object); });

        QTest::keyClicks(&below, QStringLiteral("ab"));
        QCOMPARE(below.text(), QString());

        QLineEdit above;
        above.show();
        QVERIFY(QTest::qWaitForWindowExposed(&above));
        QTest::keyClicks(&above, QStringLiteral("ab"));
        QCOMPARE(above.text(), QStringLiteral("ab"));

        // A box of the wait's own code: Enter, and a click on its button.
        QCOMPARE(boxAnswer([](QMessageBox& box) { QTest::keyClick(box.windowHandle(), Qt::Key_Return); }), 0);
        QCOMPARE(
            boxAnswer([](QMessageBox& box) { QTest::mouseClick(box.buttons().value(0), Qt::LeftButton); }),
            0);

        // Closing a window above the wait is no close of the waiting window; closing one below is.
        above.close();
        QVERIFY(closed.isEmpty());
        QCloseEvent close;
        QCoreApplication::sendEvent(below.windowHandle(), &close);
        QVERIFY(closed.contains(below.windowHandle()));
    }
};

QTEST_MAIN(AwayFromWindowTest)
#include "AwayFromWindowTest.moc"
