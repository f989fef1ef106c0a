// Setwright's main window and its dialogs driven with the keyboard alone, under an X server of the
// test's own with a window manager and real key events, as an administrator who does not reach for
// the mouse: Tab walks each page's controls in reading order and leaves its tables, every switch is
// reached and set with Space, Return does the page's or the dialog's default action, and Escape
// neither empties a page nor keeps a dialog open.

#include "SetwrightTestSupport.h"

#include "FacadeCall.h"
#include "LoginDialog.h"
#include "SetwrightApp.h"
#include "cManage.h"
#include "folderDialog.h"
#include "widgets/CSwitchWidget.h"
#include "widgets/MessageBoxes.h"

#include "ScanFolderConfig.h"
#include "SetwrightOnDisplay.h"
#include "WindowManagedDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

WindowManagedDisplay* screen = nullptr;

constexpr uint32_t kTab = 0xff09;
constexpr uint32_t kReturn = 0xff0d;
constexpr uint32_t kEscape = 0xff1b;
constexpr uint32_t kSpace = 0x20;

// Whether the window holds the X input focus, so that the keys pressed go to it.
bool takesTheKeyboard(QWidget* window) {
    return waitFor([window] {
        return window->isActiveWindow() &&
               screen->focusedWindow() == static_cast<xcb_window_t>(window->winId());
    });
}

// A key pressed and let go on the window that holds the X focus once no call waits, then handled by
// the program.
void press(uint32_t keysym) {
    // Keys given while a call waits are dropped, as a person's are.
    EXPECT_TRUE(waitFor([] { return !qv::printerCallPending(); }));
    EXPECT_TRUE(screen->pressKey(keysym)) << "no window holds the keyboard";
    QTest::qWait(150);
}

// Typed key by key: letters, digits and the period are keys of their own.
void type(const std::string& text) {
    for (const char c : text) {
        press(static_cast<uint32_t>(static_cast<unsigned char>(c)));
    }
}

// Answers every message box as closed without a button (a question is not agreed to) and keeps
// their titles.
class Boxes {
public:
    Boxes()
        : handler_([this](const qv::MessageBoxRequest& request) {
              titles_.append(request.title);
              return -1;
          }) {}
    const QStringList& titles() const { return titles_; }

private:
    QStringList titles_;
    qv::ScopedMessageBoxHandler handler_;
};

// A control of a page, named as a person reads it.
using Control = std::pair<const char*, QWidget*>;

// One page of the main window, its controls in reading order.
struct PageWalk {
    const char* title;
    std::function<std::vector<Control>(QWidget* page)> controls;
    // Whether the page is a dialog placed in the tab (Escape would hide it).
    bool dialog;
};

template <class T> T* named(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QPushButton* withText(QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>()) {
        if (button->text().trimmed() == text) {
            return button;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

const PageWalk kPages[] = {
    {"网络配置",
     [](QWidget* page) -> std::vector<Control> {
         return {{"IP地址", named<QWidget>(page, "widgetIP")},
                 {"子网掩码", named<QWidget>(page, "widgetMask")},
                 {"网关地址", named<QWidget>(page, "widgetNetway")},
                 {"打印端口号", named<QWidget>(page, "printPortwidget")},
                 {"SNMP协议", named<QWidget>(page, "snmpWidget")},
                 {"确定", named<QWidget>(page, "pushButtonOk")}};
     },
     true},
    {"时间同步",
     [](QWidget* page) -> std::vector<Control> {
         return {{"确定", named<QWidget>(page, "pushButton_syncTime")}};
     },
     false},
    {"安全认证",
     [](QWidget* page) -> std::vector<Control> {
         QWidget* window = page->window();
         return {{"IP地址", named<QWidget>(window, "whiteListAddressEdit")},
                 {"添加", named<QWidget>(page, "whiteListAddButton")},
                 {"地址表", named<QWidget>(page, "tableWidget_whiteList")},
                 {"删除", named<QWidget>(page, "whiteListRemoveButton")},
                 {"编辑", named<QWidget>(page, "pushButton_edit")},
                 {"还原", named<QWidget>(page, "pushButton_restore")},
                 {"确定", named<QWidget>(page, "pushButton_whiteListSet")}};
     },
     false},
    {"防火墙配置",
     [](QWidget* page) -> std::vector<Control> {
         auto* table = named<QTableWidget>(page, "tableWidgetFairWall");
         QWidget* lastRow = table->cellWidget(table->rowCount() - 1, 7);
         return {{"规则表", table},
                 {"添加规则", lastRow != nullptr ? lastRow->findChild<QPushButton*>() : nullptr},
                 {"确定", named<QWidget>(page, "pushButtonOk")}};
     },
     false},
    {"扫描设置",
     [](QWidget* page) -> std::vector<Control> {
         auto* tabs = named<QTabWidget>(page, "tabWidget");
         QWidget* folders = tabs->widget(0);
         return {{"文件夹", tabs->tabBar()},
                 {"功能开关", folders->findChild<CSwitchWidget*>()},
                 {"目标文件夹", folders->findChild<QComboBox*>()},
                 {"保存", withText(folders, QStringLiteral("保存"))},
                 {"搜索框", folders->findChild<QLineEdit*>()},
                 {"搜索", withText(folders, QStringLiteral("搜索"))},
                 {"新增", withText(folders, QStringLiteral("新增"))},
                 {"文件夹表", folders->findChild<QTableWidget*>()}};
     },
     false},
    {"公差校准",
     [](QWidget* page) -> std::vector<Control> {
         return {{"多功能进纸盒 上边距", named<QWidget>(page, "mpInputTrayTopMargin_spinBox")},
                 {"多功能进纸盒 左边距", named<QWidget>(page, "mpInputTrayLeftMargin_spinBox")},
                 {"标准进纸盒 上边距", named<QWidget>(page, "stdInputTrayTopMargin_spinBox")},
                 {"标准进纸盒 左边距", named<QWidget>(page, "stdInputTrayLeftMargin_spinBox")},
                 {"确定", named<QWidget>(page, "pushButton")}};
     },
     true},
    {"其他配置",
     [](QWidget* page) -> std::vector<Control> {
         return {{"违规外联", named<QWidget>(page, "pushButton_outlink")},
                 {"内存检查", named<QWidget>(page, "widgetMemoryCheck")}};
     },
     false},
    {"打印机信息",
     [](QWidget* page) -> std::vector<Control> {
         return {{"信息表", named<QWidget>(page, "tableWidget")}};
     },
     true},
};

// The name of the control that holds the focus, or of what else holds it.
std::string focusedControl(QWidget* page, const std::vector<Control>& controls) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) {
        return "(nothing)";
    }
    // A control inside another (a table's row button) is itself.
    for (const Control& control : controls) {
        if (control.second == focus) {
            return control.first;
        }
    }
    for (const Control& control : controls) {
        if (control.second != nullptr && control.second->isAncestorOf(focus)) {
            return control.first;
        }
    }
    return page->isAncestorOf(focus) ? "(elsewhere on the page: " + focus->objectName().toStdString() + ")"
                                     : std::string();
}

// Tab from the tabs through the page until the focus leaves it: the controls it stopped at, one
// entry for the parts of one control, and every stop before the page.
std::vector<std::string> walk(QTabBar* tabs, QWidget* page, const std::vector<Control>& controls) {
    tabs->setFocus(Qt::TabFocusReason);
    std::vector<std::string> seen;
    bool entered = false;
    for (int presses = 0; presses < 40; ++presses) {
        press(kTab);
        const std::string control = focusedControl(page, controls);
        if (control.empty()) {
            if (entered) {
                break;
            }
            // A stop between the tabs and the page (the tabs' scroll arrows).
            seen.push_back("(before the page)");
            continue;
        }
        entered = true;
        if (seen.empty() || seen.back() != control) {
            seen.push_back(control);
        }
    }
    return seen;
}

QWidget* pageTitled(cManage* window, const char* title) {
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QString::fromUtf8(title)) {
            return tabs->widget(i);
        }
    }
    return nullptr;
}

// Makes the page current and waits until it has read the printer's values: its calls have gone out
// and none has followed for a while.
void showRead(cManage* window, SimulatedPrinter& printer, const char* title) {
    const size_t before = printer.process().calls().size();
    showPage(window, QString::fromUtf8(title));
    EXPECT_TRUE(waitFor([&] { return printer.process().calls().size() > before; })) << title;
    size_t seen = 0;
    EXPECT_TRUE(waitFor([&] {
        QTest::qWait(300);
        const size_t now = printer.process().calls().size();
        const bool settled = now == seen && !qv::printerCallPending();
        seen = now;
        return settled;
    })) << title;
}

class KeyboardWalkTest : public ::testing::Test {
protected:
    void SetUp() override { app = static_cast<SetwrightApp*>(QApplication::instance()); }
    void TearDown() override { closeSession(*app); }

    // The main window of a login to a printer that offers every page, holding the keyboard.
    cManage* logIn() {
        cManage* window = logInToMainWindow(*app, printer);
        if (window == nullptr || !printerTimeShown(*app) || !takesTheKeyboard(window)) {
            return nullptr;
        }
        return window;
    }

    SetwrightApp* app = nullptr;
    // A model with the scan page.
    SimulatedPrinter printer{{}, R"({"state": {"deviceInfo": {"model": "TX8650cdn"}}})"};
};

TEST_F(KeyboardWalkTest, TabWalksEachPageInReadingOrderAndEscapeLeavesThePage) {
    cManage* window = logIn();
    ASSERT_NE(window, nullptr);
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    for (const PageWalk& row : kPages) {
        SCOPED_TRACE(row.title);
        QWidget* page = pageTitled(window, row.title);
        ASSERT_NE(page, nullptr);
        showRead(window, printer, row.title);
        const std::vector<Control> controls = row.controls(page);
        for (const Control& control : controls) {
            ASSERT_TRUE(control.second != nullptr && control.second->isEnabled()) << control.first;
        }
        std::vector<std::string> expected;
        for (const Control& control : controls) {
            expected.emplace_back(control.first);
        }
        EXPECT_EQ(walk(tabs->tabBar(), page, controls), expected);

        // Escape on the page's last control neither hides nor leaves the page.
        controls.back().second->setFocus(Qt::TabFocusReason);
        press(kEscape);
        EXPECT_TRUE(page->isVisible());
        EXPECT_EQ(tabs->currentWidget(), page);
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(KeyboardWalkTest, ReturnInAPageFieldDoesThePagesOk) {
    cManage* window = logIn();
    ASSERT_NE(window, nullptr);
    // The network page asks before it writes: the question, not answered yes, writes nothing.
    {
        Boxes boxes;
        showRead(window, printer, "网络配置");
        QWidget* page = pageTitled(window, "网络配置");
        auto* port = named<QWidget>(page, "printPortwidget")->findChild<QLineEdit*>();
        ASSERT_TRUE(port->isEnabled() && !port->text().isEmpty());
        port->setFocus(Qt::TabFocusReason);
        press(kReturn);
        EXPECT_TRUE(waitFor([&boxes] { return !boxes.titles().isEmpty(); }, 3000));
        // What 确定 itself does: a question, or a check that stops the write.
        const QStringList told = boxes.titles();
        QTest::mouseClick(named<QPushButton>(page, "pushButtonOk"), Qt::LeftButton);
        EXPECT_EQ(boxes.titles(), told + told);
        EXPECT_TRUE(printer.process().calls("setNetworkConfig").empty());
    }
    // The calibration page writes its margins at once.
    {
        Boxes boxes;
        showRead(window, printer, "公差校准");
        auto* margin = named<QSpinBox>(pageTitled(window, "公差校准"), "stdInputTrayLeftMargin_spinBox");
        ASSERT_TRUE(margin->isEnabled());
        margin->setFocus(Qt::TabFocusReason);
        // Typed over the value the Tab selected.
        type("3");
        press(kReturn);
        EXPECT_TRUE(waitFor([this] { return !printer.process().calls("setDeviceSettings").empty(); }, 3000));
        EXPECT_EQ(margin->value(), 3);
    }
}

TEST_F(KeyboardWalkTest, SpaceSetsASwitchReachedByTab) {
    cManage* window = logIn();
    ASSERT_NE(window, nullptr);
    Boxes boxes;
    showRead(window, printer, "其他配置");
    auto* outreach = named<CSwitchWidget>(pageTitled(window, "其他配置"), "pushButton_outlink");
    ASSERT_TRUE(outreach->isKnown());
    const bool before = outreach->isChecked();
    const size_t writes = printer.process().calls("setOption").size();
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    for (int presses = 0; presses < 4 && QApplication::focusWidget() != outreach; ++presses) {
        press(kTab);
    }
    ASSERT_EQ(QApplication::focusWidget(), outreach);
    press(kSpace);
    EXPECT_TRUE(waitFor([&] { return printer.process().calls("setOption").size() > writes; }, 3000));
    EXPECT_NE(outreach->isChecked(), before);
}

// The scan page's folder dialog as the page opens it (新增), shown over the main window.
TEST_F(KeyboardWalkTest, TheFolderDialogTakesTypingAtOnceSavesOnReturnAndCancelsOnEscape) {
    ASSERT_NE(logIn(), nullptr);
    ScanFolderConfig fresh;
    fresh.setType(QStringLiteral("smb"));
    fresh.setPort(445);
    fresh.setDataPortMin(45000);
    fresh.setDataPortMax(46000);
    ShareFolderConfigList none;
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "Return" : "Escape");
        Boxes boxes;
        const size_t imports = printer.process().calls("importTableData").size();
        folderDialog dialog(false, &none, fresh, nullptr);
        dialog.show();
        ASSERT_TRUE(takesTheKeyboard(&dialog));
        // What is typed first goes into 名称; Tab goes on in reading order.
        type("scan");
        press(kTab); // the link kind, smb checked
        press(kTab);
        type("127.0.0.9");
        press(kTab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("portEdit"));
        // The port, which the link kind sets, is passed by.
        press(kTab);
        type("share");
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->text(), QStringLiteral("scan"));
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("hostEdit"))->text(),
                  QStringLiteral("127.0.0.9"));
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("pathEdit"))->text(), QStringLiteral("share"));
        press(save ? kReturn : kEscape);
        EXPECT_TRUE(waitFor([&dialog] { return !dialog.isVisible(); }, 5000));
        EXPECT_EQ(dialog.result(), save ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(printer.process().calls("importTableData").size(), imports + (save ? 1 : 0));
        EXPECT_TRUE(printer.process().calls("testConnect").empty());
    }
}

} // namespace

int main(int argc, char** argv) {
    return runSetwrightOnDisplay("KeyboardWalkTest", argc, argv, screen);
}
