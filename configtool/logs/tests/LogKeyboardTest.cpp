// The log views' page number typed and taken with Return, as 跳转 takes it, in the views with a
// page spin box and in those with a page field.

#include "PrintLogRows.h"
#include "SetwrightTestSupport.h"

#include "LoginContext.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "logs/LogViews.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <memory>

using namespace qv::logs;

namespace {

// A printer whose print log (1) and fault log (3) hold 41 rows of 2024-03-01: three pages each.
std::string threePagesOfLogs() {
    const QJsonArray print = printLogRows(41);
    QJsonArray faults;
    for (int i = 0; i < 41; ++i) {
        faults.append(
            QJsonObject{{"errorTime", "2024-03-01 12:00:00"}, {"jobInfo", "job"}, {"errorInfo", "jam"}});
    }
    const QJsonObject state{{"logs", QJsonObject{{"1", print}, {"3", faults}}}};
    return QJsonDocument(QJsonObject{{"state", state}}).toJson(QJsonDocument::Compact).toStdString();
}

struct ViewCase {
    const char* name;
    std::function<LogView*()> make;
    // The page number's field: a spin box or a line edit.
    const char* pageField;
};

TEST(LogKeyboardTest, ReturnInThePageNumberGoesToThatPage) {
    protocolVersion = QString::fromLatin1(kProtocolVersion2);
    SimulatedPrinter printer({}, threePagesOfLogs());
    ASSERT_TRUE(printer.running());
    ASSERT_EQ(logInAsRoot(printer, SetwrightApp::session()), 0);
    SetwrightApp::session()->setUserName(QStringLiteral("root"));
    const ViewCase cases[] = {
        {"print log", [] { return new LogPrintForm; }, "pagesSpinBox"},
        {"fault log", [] { return new PrintErrorLog; }, "pagesLineEdit"},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<LogView> view(c.make());
        view->resetView(false);
        for (const char* edge : {"dateTimeEditBegin", "dateTimeEditEnd"}) {
            view->findChild<QDateTimeEdit*>(QLatin1String(edge))->setDate(QDate(2024, 3, 1));
        }
        BoxRecorder boxes;
        view->findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
        ASSERT_EQ(view->findChild<QLabel*>(QStringLiteral("label_5"))->text(), QStringLiteral("/3页"))
            << boxes.texts().join('|').toStdString();
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        QWidget* field = view->findChild<QWidget*>(QLatin1String(c.pageField));
        ASSERT_NE(field, nullptr);
        field->setFocus(Qt::TabFocusReason);
        // Typed over what the field holds.
        QTest::keyClicks(field, QStringLiteral("3"));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(view->page(), 3);
        EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts().join('|').toStdString();
    }
    SetwrightApp::session()->clearConnectors();
}

} // namespace
