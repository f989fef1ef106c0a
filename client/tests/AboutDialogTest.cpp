// The about dialog, rendered offscreen: its rows, the eliding of long values and the licence line.

#include "AboutDialog.h"
#include "ActivityLabel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Twelve characters repeated 30 times make 360 with no spaces, so where a line breaks depends on
// width alone, not on words.
const QString kLong = QString("这是一段很长的产品描述，").repeated(30);

// The label at a cell of the dialog's grid, or null.
QLabel* cell(const AboutDialog& dialog, int row, int column) {
    // Null when the dialog has no layout or one that is not a grid; callers that use the result
    // unchecked rely on the cell holding a label.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid == nullptr) {
        return nullptr;
    }
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
}

// Measured in the label's own font, so the width checks hold whatever font the test machine
// supplies.
int widthOf(const QLabel* label, const QString& line) {
    return QFontMetrics(label->font()).horizontalAdvance(line);
}

} // namespace

// Qt Test runs the private slots as tests, all on one object, so opened_ carries over from one to
// the next. openFile is public, which keeps it from being run as a test.
class AboutDialogTest : public QObject {
    Q_OBJECT

public slots:
    // Stands in for the desktop's handler of file addresses.
    void openFile(const QUrl& url) { opened_ << url; }

private slots:
    void emptyDialog() {
        AboutDialog dialog;
        QCOMPARE(dialog.objectName(), QString("AboutDialog"));
        QCOMPARE(dialog.windowTitle(), QString("关于"));
        QCOMPARE(dialog.size(), QSize(366, 132));
        // The mask leaves out the window type and other flags; of these three, the maximize button
        // must be absent.
        QCOMPARE(dialog.windowFlags() &
                     (Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
                 Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
        // The link sits in the row after the content: row 1 with none, row 4 after three rows.
        dialog.setContent({});
        QLabel* link = cell(dialog, 1, 2);
        QVERIFY(link != nullptr);
        QCOMPARE(link->text(), QString("第三方模块版权信息"));
        QVERIFY(link->font().underline());
    }

    void rowsAndEliding() {
        AboutDialog dialog;
        const QString middle = QString("0123456789").repeated(12);
        dialog.setContent({{"产品名称：", "Setwright"}, {"产品描述：", kLong}, {"版本号：", middle}});
        QCOMPARE(cell(dialog, 1, 1)->text(), QString("产品名称："));
        QCOMPARE(cell(dialog, 1, 2)->text(), QString("Setwright"));
        QCOMPARE(cell(dialog, 3, 1)->text(), QString("版本号："));
        QCOMPARE(cell(dialog, 4, 2)->text(), QString("第三方模块版权信息"));

        // Too long for two lines of 639 pixels: two lines, the second cut with "...".
        const QStringList lines = cell(dialog, 2, 2)->text().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].endsWith("..."));
        QVERIFY(widthOf(cell(dialog, 2, 2), lines[1]) <= 639);
        // With the dots removed, the two lines joined must be a prefix of the source, so nothing
        // is lost or repeated at the break.
        QVERIFY(kLong.startsWith(lines[0] + lines[1].chopped(3)));

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString shot = qEnvironmentVariable("ABOUT_DIALOG_SCREENSHOT");
        // A picture is written only when the variable names a path; a failed save then fails the
        // test.
        if (!shot.isEmpty()) {
            QVERIFY(dialog.grab().save(shot));
        }
    }

    void closingOnlyHides() {
        AboutDialog dialog;
        dialog.setContent({{"版本号：", "1.0.0"}});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize shown = dialog.size();
        // close() returns false when the close event is ignored, yet the dialog must be hidden
        // afterwards and keep its content for the next show.
        QVERIFY(!dialog.close());
        QVERIFY(dialog.isHidden());
        dialog.show();
        QCOMPARE(cell(dialog, 1, 2)->text(), QString("1.0.0"));
        // Fixed after the first show.
        QCOMPARE(dialog.minimumSize(), shown);
        QCOMPARE(dialog.maximumSize(), shown);
    }

    void elideTextCases() {
        QLabel label;
        label.resize(200, 20);
        // With several lines, the limit is one pixel under the label's width of 200; the
        // single-line case below elides at the full 200.
        const int limit = 199;
        QCOMPARE(elideText(&label, 0, kLong), QString());
        QCOMPARE(elideText(&label, 1, kLong),
                 QFontMetrics(label.font()).elidedText(kLong, Qt::ElideRight, 200));
        QCOMPARE(elideText(&label, 2, "short"), QString("short"));

        const QStringList three = elideText(&label, 3, kLong).split('\n');
        QCOMPARE(three.size(), 3);
        // The character that overflowed stays on its line.
        QVERIFY(widthOf(&label, three[0]) > limit);
        // Without its last character the line fits, so the break comes right after the first
        // character to pass the limit.
        QVERIFY(widthOf(&label, three[0].chopped(1)) <= limit);
        QVERIFY(three[2].endsWith("..."));
        QVERIFY(widthOf(&label, three[2]) <= limit);

        // Exactly enough text for two lines keeps both whole.
        const QString two = elideText(&label, 2, kLong.left(three[0].size() + 3));
        // The second line gets just the three characters left over, and no dots are added because
        // nothing was cut.
        QCOMPARE(two, three[0] + "\n" + kLong.mid(three[0].size(), 3));
    }

    void linkOpensTheLicenceNotices() {
        // The handler is called by slot name and replaces the desktop's for file addresses, so no
        // viewer starts during the test.
        QDesktopServices::setUrlHandler("file", this, "openFile");
        AboutDialog dialog;
        dialog.setContent({{"版本号：", "1.0.0"}});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::mouseClick(cell(dialog, 2, 2), Qt::RightButton);
        QVERIFY(opened_.isEmpty());
        QTest::mouseClick(cell(dialog, 2, 2), Qt::LeftButton);
        // Removed before the comparisons, because a failing QCOMPARE returns from the slot at
        // once.
        QDesktopServices::unsetUrlHandler("file");
        QCOMPARE(opened_.size(), 1);
        QCOMPARE(
            QFileInfo(opened_.first().toLocalFile()).absoluteFilePath(),
            QFileInfo(QCoreApplication::applicationDirPath() + "/../data/LICENCE.txt").absoluteFilePath());
    }

    void linkReportsLeftClicksOnly() {
        ActivityLabel label;
        label.setText("link");
        label.resize(100, 20);
        // The spy counts only signals emitted after it is connected, so it must exist before the
        // first click.
        QSignalSpy clicked(&label, &ActivityLabel::clicked);
        QTest::mouseClick(&label, Qt::RightButton);
        QCOMPARE(clicked.count(), 0);
        QTest::mouseClick(&label, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
    }

private:
    // Filled by openFile and never cleared, so a second test that opened a link would have to
    // empty it first.
    QList<QUrl> opened_;
};

QTEST_MAIN(AboutDialogTest)
#include "AboutDialogTest.moc"
