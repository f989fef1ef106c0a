// The firmware upgrade tab against printer-sim: select and check a package, upload it with the
// closing command, reset the printer and read everything again, with the boxes answered here.
#include "QuintrelTestSupport.h"

#include "Controler.h"
#include "DeviceLink.h"
#include "MainWindow.h"
#include "PackageBuilder.h"
#include "ProgressDialog.h"
#include "ToolConfig.h"
#include "ToolFileDialogs.h"
#include "ToolMessages.h"
#include "ToolStartup.h"
#include "UpgradeTableWidget.h"

#include "ClientTestSupport.h"

#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <ostream>
#include <random>
#include <vector>

// Failures show the texts.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

const char* const kFactoryState = R"({"versions":{"SERVER":"server-2.4.0-FAC"}})";
const char* const kRefused =
    "升级包含有不安全的内容或超出限制（max_unpacked_bytes、max_package_entries），已拒绝";

struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

void writeShippedConfig(const QString& programDir, const QString& keyFile, int messageCount = -1) {
    ASSERT_TRUE(
        writeShippedToolConfig(programDir, QStringLiteral(QUINTREL_SHIPPED_CONFIG), keyFile, messageCount));
}

class HeldUpgrade;

class UpgradeTabTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        status_ = std::make_unique<QLabel>();
        statusLabel = status_.get();
    }
    void TearDown() override {
        statusLabel = nullptr;
        PackageTest::TearDown();
    }

    // A package for the simulated printer (TX4460dn on 2k1000p) unless told otherwise.
    QString makePackage(const QString& name, const QString& model = QStringLiteral("TX4460dn"),
                        const QString& platform = QStringLiteral("2k1000p")) {
        builder_->clear();
        // Bytes that do not compress: the archive takes two upload blocks (smallBlocks).
        QByteArray payload(kBlockSize * 3 / 2, '\0');
        std::mt19937 random(7);
        for (char& byte : payload) {
            byte = static_cast<char>(random());
        }
        EXPECT_TRUE(builder_->addSignedPayload(QStringLiteral("rootfs"), payload));
        builder_->addInfo(model, platform, {QStringLiteral("rootfs=2.9.2"), QStringLiteral("boot=1.1")});
        const QString path = work_.filePath(name);
        EXPECT_TRUE(builder_->pack(path));
        return path;
    }

    // Answers every box with its first button and keeps what it said.
    qv::ScopedMessageBoxHandler answerBoxes() {
        return qv::ScopedMessageBoxHandler([this](const qv::MessageBoxRequest& request) {
            shown_.push_back({request.icon, request.title, request.text});
            return 0;
        });
    }
    ScopedFileDialogHandler choose(const QString& path) {
        return ScopedFileDialogHandler(
            [this, path](QWidget*, const QString& caption, const QString& start, const QString& filter) {
                dialogs_.push_back({caption, start, filter});
                return path;
            });
    }
public:
    // Chooses a package for the simulated printer on the tab: true when it was taken without a box.
    // The upgrade then uploads it in small blocks.
    bool selectPackage(UpgradeTableWidget& tab);
    void prepare(BoundPrinter& bound, HeldUpgrade& upgrade);

protected:
    // Blocks of kBlockSize for the controller the upgrade uses (a refresh makes a new one), so that a
    // small package takes two: the tests need not move megabytes to see the upload's steps.
    static void smallBlocks() { Controler::instance()->blockSize = kBlockSize; }
    static constexpr int kBlockSize = 64 * 1024;
    std::vector<QString> texts() const {
        std::vector<QString> all;
        for (const Shown& box : shown_) {
            all.push_back(box.text);
        }
        return all;
    }

    std::unique_ptr<QLabel> status_;
    std::vector<Shown> shown_;
    std::vector<QStringList> dialogs_;
};

template <class T> T* child(QWidget& tab, const char* name) {
    T* found = tab.findChild<T*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

std::vector<QStringList> tableRows(UpgradeTableWidget& tab) {
    QTableWidget* table = child<QTableWidget>(tab, "PartitionTableWidget");
    std::vector<QStringList> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 3; ++column) {
            cells << (table->item(row, column) != nullptr ? table->item(row, column)->text()
                                                          : QStringLiteral("-"));
        }
        rows.push_back(cells);
    }
    return rows;
}

bool UpgradeTabTest::selectPackage(UpgradeTableWidget& tab) {
    const auto dialog = choose(makePackage(QStringLiteral("fw.tar.gz")));
    child<QPushButton>(tab, "SelectFileButton")->click();
    smallBlocks();
    return shown_.empty() && !child<QLineEdit>(tab, "FileLineEdit")->text().isEmpty();
}

TEST_F(UpgradeTabTest, SelectCheckUploadResetAndRefresh) {
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
    ASSERT_TRUE(bound.printer()->running());
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();

    // The tab reads the printer as it is made.
    UpgradeTableWidget tab;
    EXPECT_EQ(status_->text(), "获取设备信息成功");
    EXPECT_EQ(child<QLabel>(tab, "ChipModelLabel")->text(), "LS2K1000");
    EXPECT_EQ(child<QLabel>(tab, "KernelVersionLabel")->text(), "4.19.190");
    EXPECT_EQ(child<QLabel>(tab, "FirmwareVersionLabel")->text(), "1.0.2");
    EXPECT_EQ(child<QLabel>(tab, "SafeServiceVersionLabel")->text(), "safe-services 1.3.0");
    EXPECT_EQ(child<QLabel>(tab, "platformLabel")->text(), "2k1000p");
    EXPECT_EQ(tableRows(tab), (std::vector<QStringList>{{"app", "2.4.0", ""}, {"rootfs", "2.9.1", ""}}));

    // Select: checked, compared with the printer and merged into the table.
    const QString package = makePackage(QStringLiteral("fw-2.9.2.tar.gz"));
    const QByteArray checkedBytes = readTestFile(package);
    {
        const auto dialog = choose(package);
        child<QPushButton>(tab, "SelectFileButton")->click();
    }
    EXPECT_TRUE(shown_.empty()) << (shown_.empty() ? "" : shown_.front().text.toStdString());
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0], (QStringList{"选择升级包", "", "升级包(*.tar.gz *.tgz);;所有文件(*)"}));
    EXPECT_EQ(readSavedPackagePath(), package);
    EXPECT_EQ(child<QLineEdit>(tab, "FileLineEdit")->text(), package);
    EXPECT_EQ(status_->text(), "升级包校验通过");
    EXPECT_EQ(tableRows(tab), (std::vector<QStringList>{
                                  {"app", "2.4.0", ""}, {"boot", "", "1.1"}, {"rootfs", "2.9.1", "2.9.2"}}));

    // A change to the chosen file after the check does not reach the printer.
    ASSERT_TRUE(writeTestFile(package, "replaced after the check"));
    smallBlocks();
    const size_t before = bound.standIn().factoryRequests().size();
    child<QPushButton>(tab, "UpgradeButton")->click();
    EXPECT_EQ(texts(), (std::vector<QString>{"固件升级成功"}));
    EXPECT_EQ(bound.firmwareFile("fw-2.9.2.tar.gz"), checkedBytes.toStdString());
    EXPECT_EQ(
        bound.standIn().factoryFunctions(before),
        (std::vector<std::string>{"factoryUpload", "factoryUpload", "factoryCmd", "factoryGetVersion"}));
    const auto requests = bound.standIn().factoryRequests();
    ASSERT_GE(requests.size(), 2u);
    const QJsonObject command =
        QJsonDocument::fromJson(QByteArray::fromStdString(requests[requests.size() - 2].inputParam)).object();
    EXPECT_EQ(command.value("factoryCmd").toObject().value("cmdList").toString(), "null");
    EXPECT_TRUE(child<QLineEdit>(tab, "FileLineEdit")->text().isEmpty());
    EXPECT_EQ(status_->text(), "获取设备信息成功");
    // Each version on its partition's row, though the table held the package's "boot" row too.
    EXPECT_EQ(tableRows(tab), (std::vector<QStringList>{{"app", "2.4.0", ""}, {"rootfs", "2.9.1", ""}}));
    EXPECT_TRUE(child<QPushButton>(tab, "UpgradeButton")->isEnabled());

    // A second upgrade has no package: nothing is sent.
    shown_.clear();
    const size_t afterUpgrade = bound.standIn().factoryRequests().size();
    child<QPushButton>(tab, "UpgradeButton")->click();
    EXPECT_EQ(texts(), (std::vector<QString>{"请先选择升级包"}));
    EXPECT_EQ(bound.standIn().factoryRequests().size(), afterUpgrade);

    // Reset, confirmed: the printer is reset and read again.
    shown_.clear();
    child<QPushButton>(tab, "ResetPushButton")->click();
    EXPECT_EQ(texts(), (std::vector<QString>{"确定要将打印机恢复出厂设置吗？", "恢复出厂设置成功"}));
    EXPECT_EQ(shown_.front().icon, QMessageBox::Question);
    EXPECT_EQ(bound.standIn().factoryFunctions(afterUpgrade),
              (std::vector<std::string>{"factoryReset", "factoryGetVersion"}));
    EXPECT_EQ(child<QLabel>(tab, "ChipModelLabel")->text(), "LS2K1000");

    // Refresh: the versions again, no box while the printer is in factory mode.
    shown_.clear();
    child<QPushButton>(tab, "fereshButton")->click();
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(status_->text(), "获取设备信息成功");
    EXPECT_EQ(tableRows(tab), (std::vector<QStringList>{{"app", "2.4.0", ""}, {"rootfs", "2.9.1", ""}}));
    for (const char* button : {"fereshButton", "UpgradeButton", "ResetPushButton", "SelectFileButton"}) {
        EXPECT_TRUE(child<QPushButton>(tab, button)->isEnabled()) << button;
    }
}

// The printer holds one call of an action for two seconds: the window goes on meanwhile (its timer
// runs while the printer holds the call) behind the operation's dialog, and the action still ends
// with its message.
TEST_F(UpgradeTabTest, TheWindowGoesOnWhileThePrinterHoldsACall) {
    const struct {
        const char* name;
        std::string fault;
        const char* button;
        std::vector<QString> messages;
    } rows[] = {
        // The selection's refresh read the version once, and the tab and that refresh the
        // device information twice.
        {"the upgrade's version read", R"({"method":"getVersion","action":"stall","seconds":2,"after":1})",
         "UpgradeButton", {"固件升级成功"}},
        {"the read after the upload",
         R"({"method":"factoryFunction","function":"factoryGetVersion","action":"stall","seconds":2,"after":2})",
         "UpgradeButton", {"固件升级成功"}},
        {"the reset's version read", R"({"method":"getVersion","action":"stall","seconds":2,"after":1})",
         "ResetPushButton", {"确定要将打印机恢复出厂设置吗？", "恢复出厂设置成功"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BoundPrinter bound({row.fault}, true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
        ASSERT_TRUE(bound.printer()->running());
        writeShippedConfig(bound.programDir(), builder_->publicKey());
        const auto boxes = answerBoxes();
        UpgradeTableWidget tab;
        ASSERT_TRUE(selectPackage(tab));
        bool tickedWhileHeld = false;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!tickedWhileHeld &&
                QString::fromStdString(bound.printer()->standardError()).contains("stalling ")) {
                const auto calls = bound.printer()->calls();
                tickedWhileHeld = std::none_of(calls.begin(), calls.end(),
                                               [](const Json::Value& call) { return call.isMember("fault"); });
            }
        });
        tick.start(20);
        child<QPushButton>(tab, row.button)->click();
        tick.stop();
        EXPECT_TRUE(tickedWhileHeld);
        EXPECT_EQ(texts(), row.messages);
        EXPECT_EQ(QString::fromStdString(bound.printer()->standardError()).count("stalling "), 1);
        shown_.clear();
    }
}

// A call of the upgrade that the printer holds: the upgrade's outcome once it is stopped there, and
// the factory functions sent up to then. The tab and the selection's refresh read the device
// information twice before.
struct HeldUpgradeCall {
    const char* name;
    const char* function;
    int after;
    QString outcome;
    std::vector<std::string> sent;

    std::string fault(int seconds) const {
        return std::string(R"({"method":"factoryFunction","function":")") + function +
               R"(","action":"stall","seconds":)" + std::to_string(seconds) + R"(,"after":)" +
               std::to_string(after) + "}";
    }
};

const HeldUpgradeCall kHeldUpgradeCalls[] = {
    {"a block of the upload", "factoryUpload", 1, "升级包上传失败或已停止",
     {"factoryGetVersion", "factoryGetVersion", "factoryUpload", "factoryUpload"}},
    {"the read after the upload", "factoryGetVersion", 2, "固件升级成功",
     {"factoryGetVersion", "factoryGetVersion", "factoryUpload", "factoryUpload", "factoryCmd",
      "factoryGetVersion"}},
};

// The tab with a package selected, against a printer that holds one call of the upgrade; every box
// is answered with its first button, and whether the held call had ended when the upgrade told its
// outcome is kept.
class HeldUpgrade {
public:
    HeldUpgrade(UpgradeTabTest& test, const HeldUpgradeCall& call, int seconds)
        : call_(call), bound_({call.fault(seconds)}, true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState) {
        EXPECT_TRUE(bound_.printer()->running());
        test.prepare(bound_, *this);
    }
    BoundPrinter& bound() { return bound_; }
    UpgradeTableWidget& tab() { return *tab_; }
    bool held() { return QString::fromStdString(bound_.printer()->standardError()).contains("stalling "); }
    bool heldCallEnded() {
        const auto calls = bound_.printer()->calls();
        return std::any_of(calls.begin(), calls.end(), [](const Json::Value& call) { return call.isMember("fault"); });
    }
    bool outcomeTold() const { return !told.empty() && told.back() == call_.outcome; }
    // The note of a confirmed stop on the visible progress dialog, if there is one.
    static ProgressDialog* dialogWithNote() { return stoppingProgressDialog(); }

    std::vector<QString> told;
    bool endedBeforeOutcome = false;
    std::unique_ptr<UpgradeTableWidget> tab_;

private:
    const HeldUpgradeCall& call_;
    BoundPrinter bound_;

public:
    const qv::ScopedMessageBoxHandler boxes{[this](const qv::MessageBoxRequest& request) {
        told.push_back(request.text);
        if (request.text == call_.outcome) {
            endedBeforeOutcome = heldCallEnded();
        }
        return 0;
    }};
};

void UpgradeTabTest::prepare(BoundPrinter& bound, HeldUpgrade& upgrade) {
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    upgrade.tab_ = std::make_unique<UpgradeTableWidget>();
    EXPECT_TRUE(selectPackage(*upgrade.tab_));
    EXPECT_TRUE(upgrade.told.empty());
}

// The printer holds a call of the upgrade and the user stops the upgrade there: the dialog stays,
// saying that it stops, until the held call has ended; only then does the upgrade tell its outcome,
// and the next action's first call reaches the printer after the held one has ended (never a second
// link while the first call is in flight).
TEST_F(UpgradeTabTest, AStopDuringAHeldCallSaysSoUntilTheCallHasEnded) {
    for (const HeldUpgradeCall& row : kHeldUpgradeCalls) {
        SCOPED_TRACE(row.name);
        HeldUpgrade upgrade(*this, row, 5);
        // Once the printer holds the call, the window system asks the dialog to close and the stop
        // is confirmed; from then on, while the printer still holds the call, every tick looks for
        // the note. (A timer of its own for each: a timer's slot that waits is not called again
        // meanwhile.)
        bool stopped = false;
        int noted = 0;
        int without = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            ProgressDialog* dialog = visibleProgressDialog();
            if (!stopped && dialog != nullptr && upgrade.held()) {
                stopped = true;
                watch.stop();
                dialog->close();
            }
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (stopped && !upgrade.outcomeTold() && !upgrade.heldCallEnded()) {
                (HeldUpgrade::dialogWithNote() != nullptr ? noted : without)++;
            }
        });
        watch.start(20);
        tick.start(20);
        child<QPushButton>(upgrade.tab(), "UpgradeButton")->click();
        tick.stop();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(upgrade.told, (std::vector<QString>{"确定停止当前过程吗？", row.outcome}));
        EXPECT_TRUE(upgrade.endedBeforeOutcome);
        EXPECT_GT(noted, 0);
        EXPECT_EQ(without, 0);
        EXPECT_EQ(upgrade.bound().standIn().factoryFunctions(), row.sent);

        // The next action right away: its first call comes after the held one in the printer's log.
        child<QPushButton>(upgrade.tab(), "ResetPushButton")->click();
        std::vector<std::string> order;
        for (const Json::Value& call : upgrade.bound().printer()->calls()) {
            order.push_back(call.isMember("fault") ? "held" : call["method"].asString());
        }
        const auto first = std::find(order.begin(), order.end(), "held");
        ASSERT_NE(first, order.end());
        EXPECT_EQ(std::vector<std::string>(first, order.end()),
                  (std::vector<std::string>{"held", "getVersion", "factoryFunction", "factoryFunction"}));
    }
}

// The window system closes the dialog again while its stop waits for the call the printer holds:
// the call is cut at once, as a quit cuts it, the upgrade tells its outcome while the printer still
// holds the call, and nothing more of the upgrade goes out.
TEST_F(UpgradeTabTest, ASecondCloseDuringAStopCutsTheCallAtOnce) {
    for (const HeldUpgradeCall& row : kHeldUpgradeCalls) {
        SCOPED_TRACE(row.name);
        HeldUpgrade upgrade(*this, row, 30);
        // The first close once the printer holds the call, the second once the dialog says that it
        // stops (each from a timer of its own: the first close waits inside its timer's slot).
        bool stopped = false;
        bool closedAgain = false;
        QTimer first;
        QObject::connect(&first, &QTimer::timeout, [&] {
            ProgressDialog* dialog = visibleProgressDialog();
            if (dialog != nullptr && upgrade.held()) {
                first.stop();
                stopped = true;
                dialog->close();
            }
        });
        QTimer second;
        QObject::connect(&second, &QTimer::timeout, [&] {
            ProgressDialog* dialog = HeldUpgrade::dialogWithNote();
            if (stopped && dialog != nullptr && dialog->windowHandle() != nullptr) {
                second.stop();
                closedAgain = true;
                // As the window system sends it, to the dialog's window.
                QCloseEvent close;
                QCoreApplication::sendEvent(dialog->windowHandle(), &close);
            }
        });
        first.start(20);
        second.start(20);
        child<QPushButton>(upgrade.tab(), "UpgradeButton")->click();
        EXPECT_TRUE(closedAgain);
        EXPECT_EQ(upgrade.told, (std::vector<QString>{"确定停止当前过程吗？", row.outcome}));
        EXPECT_FALSE(upgrade.endedBeforeOutcome);
        EXPECT_EQ(upgrade.bound().standIn().factoryFunctions(), row.sent);
        EXPECT_TRUE(child<QPushButton>(upgrade.tab(), "UpgradeButton")->isEnabled());
    }
}

struct StoppedCall {
    const char* name;
    const char* button;
    bool withPackage;
    // The held call: the one after `after` others of method (and function).
    const char* method;
    const char* function;
    int after;
    HeldAnswer answer;
    // Every box of the action, the stop question included.
    std::vector<QString> told;
    // Whether the package is still offered for an upload afterwards.
    bool packageOffered;
    // The status line afterwards; not looked at when null.
    QString status;

    // The printer's refusal of the held call.
    std::vector<std::string> faults() const {
        if (answer != HeldAnswer::Refusal) {
            return {};
        }
        return {refusalFault(method, function, after)};
    }
};

const QString kStopQuestion = QStringLiteral("确定停止当前过程吗？");
const QString kResetQuestion = QStringLiteral("确定要将打印机恢复出厂设置吗？");
const QString kLinkLost = QStringLiteral("与打印机的连接已断开，请检查线缆后刷新");

// The tab against a printer that holds the answer to one call of an action; once the call is held
// the user stops the action, and once the stop waits with its note the printer answers (or the
// dialog is closed again). Every box is answered with its first button, unless realBoxFor names
// its text: that one is shown as a real box.
class StoppedAction {
public:
    StoppedAction(UpgradeTabTest& test, const StoppedCall& row, const QString& publicKey)
        : row_(row), bound_(row.faults(), true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState) {
        EXPECT_TRUE(bound_.printer()->running());
        EXPECT_TRUE(
            writeShippedToolConfig(bound_.programDir(), QStringLiteral(QUINTREL_SHIPPED_CONFIG), publicKey));
        // Counted as the printer counts for its refusal: from the first call on.
        bound_.standIn().hold().arm(row.method, row.function, row.after);
        tab_ = std::make_unique<UpgradeTableWidget>();
        if (row.withPackage) {
            EXPECT_TRUE(test.selectPackage(*tab_));
        }
    }

    UpgradeTableWidget& tab() { return *tab_; }
    BoundPrinter& bound() { return bound_; }

    // Clicks the row's button and returns once the action has ended.
    void run() {
        EXPECT_TRUE(stopAtHeldCall(bound_.standIn().hold(), row_.answer,
                                   [this] { child<QPushButton>(*tab_, row_.button)->click(); }));
    }

    const StoppedCall& row_;
    BoundPrinter bound_;
    std::unique_ptr<UpgradeTableWidget> tab_;
};

// Stops of a call whose answer the printer holds: the window tells what the printer then answered,
// and a package whose closing command the printer carried out, or may have, is not offered again.
TEST_F(UpgradeTabTest, AStoppedCallIsToldAsThePrinterAnswered) {
    const QString done = QStringLiteral("获取设备信息成功");
    const QString failed = QStringLiteral("获取设备信息失败");
    const StoppedCall rows[] = {
        {"reset, carried out",
         "ResetPushButton",
         false,
         "factoryFunction",
         "factoryReset",
         0,
         HeldAnswer::Success,
         {kResetQuestion, kStopQuestion, "恢复出厂设置成功"},
         false,
         done},
        {"reset, refused",
         "ResetPushButton",
         false,
         "factoryFunction",
         "factoryReset",
         0,
         HeldAnswer::Refusal,
         {kResetQuestion, kStopQuestion, kLinkLost, "恢复出厂设置失败 错误码：5"},
         false,
         QString()},
        {"reset, no answer",
         "ResetPushButton",
         false,
         "factoryFunction",
         "factoryReset",
         0,
         HeldAnswer::None,
         {kResetQuestion, kStopQuestion, "恢复出厂设置已停止，打印机是否已执行未知，请刷新后确认"},
         false,
         QString()},
        {"closing command, carried out",
         "UpgradeButton",
         true,
         "factoryFunction",
         "factoryCmd",
         0,
         HeldAnswer::Success,
         {kStopQuestion, "固件升级成功"},
         false,
         done},
        {"closing command, refused",
         "UpgradeButton",
         true,
         "factoryFunction",
         "factoryCmd",
         0,
         HeldAnswer::Refusal,
         {kStopQuestion, "升级包已上传，但打印机执行更新失败 错误码：5"},
         true,
         QString()},
        {"closing command, no answer",
         "UpgradeButton",
         true,
         "factoryFunction",
         "factoryCmd",
         0,
         HeldAnswer::None,
         {kStopQuestion, "升级包已上传，更新命令已停止，打印机是否已执行更新未知，请刷新后确认"},
         false,
         QString()},
        {"refresh's version read, answered",
         "fereshButton",
         false,
         "getVersion",
         "",
         0,
         HeldAnswer::Success,
         {kStopQuestion},
         false,
         QString()},
        {"refresh's version read, refused",
         "fereshButton",
         false,
         "getVersion",
         "",
         0,
         HeldAnswer::Refusal,
         {kStopQuestion, "打印机拒绝读取版本"},
         false,
         QString()},
        {"refresh's version read, no answer",
         "fereshButton",
         false,
         "getVersion",
         "",
         0,
         HeldAnswer::None,
         {kStopQuestion},
         false,
         QString()},
        // The tab and the selection's refresh read the device information twice before.
        {"read after the upload, answered",
         "UpgradeButton",
         true,
         "factoryFunction",
         "factoryGetVersion",
         2,
         HeldAnswer::Success,
         {kStopQuestion, "固件升级成功"},
         false,
         done},
        {"read after the upload, refused",
         "UpgradeButton",
         true,
         "factoryFunction",
         "factoryGetVersion",
         2,
         HeldAnswer::Refusal,
         {kStopQuestion, "固件升级成功"},
         false,
         failed},
        {"read after the upload, no answer",
         "UpgradeButton",
         true,
         "factoryFunction",
         "factoryGetVersion",
         2,
         HeldAnswer::None,
         {kStopQuestion, "固件升级成功"},
         false,
         failed},
    };
    for (const StoppedCall& row : rows) {
        SCOPED_TRACE(row.name);
        const auto boxes = answerBoxes();
        shown_.clear();
        StoppedAction action(*this, row, builder_->publicKey());
        shown_.clear();
        action.run();
        EXPECT_EQ(texts(), row.told);
        EXPECT_EQ(child<QLineEdit>(action.tab(), "FileLineEdit")->text().isEmpty(), !row.packageOffered);
        if (!row.status.isNull()) {
            EXPECT_EQ(status_->text(), row.status);
        }
        if (row.status == done) {
            EXPECT_EQ(child<QLabel>(action.tab(), "ChipModelLabel")->text(), "LS2K1000");
        }
        for (const char* button : {"fereshButton", "UpgradeButton", "ResetPushButton", "SelectFileButton"}) {
            EXPECT_TRUE(child<QPushButton>(action.tab(), button)->isEnabled()) << button;
        }
    }
}

// The printer refuses a reset whose answer it held while the user stopped it: the link failure's
// box opens during the stop's wait and takes Enter, and a click on its button, as any box does.
TEST_F(UpgradeTabTest, ABoxOpenedDuringAStopsWaitTakesEnterAndAClick) {
    const StoppedCall row = {"reset, refused",
                             "ResetPushButton",
                             false,
                             "factoryFunction",
                             "factoryReset",
                             0,
                             HeldAnswer::Refusal,
                             {},
                             false,
                             QString()};
    for (const bool click : {false, true}) {
        SCOPED_TRACE(click ? "click" : "Enter");
        std::vector<QString> told;
        int realAnswer = -2;
        bool rescued = false;
        const auto quiet = answerBoxes();
        StoppedAction action(*this, row, builder_->publicKey());
        const qv::ScopedMessageBoxHandler boxes([&](const qv::MessageBoxRequest& request) {
            told.push_back(request.text);
            if (request.text != kLinkLost) {
                return 0;
            }
            // The real box, with the user's input as the window system brings it.
            QMessageBox* box = nullptr;
            QTimer press;
            QObject::connect(&press, &QTimer::timeout, [&] {
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr || !box->isVisible() || box->windowHandle() == nullptr ||
                    !box->windowHandle()->isExposed()) {
                    return;
                }
                press.stop();
                if (click) {
                    QAbstractButton* ok = box->buttons().value(0);
                    ASSERT_NE(ok, nullptr);
                    QTest::mouseClick(ok, Qt::LeftButton);
                } else {
                    QTest::keyClick(box->windowHandle(), Qt::Key_Return);
                }
            });
            // A box the input did not reach is closed here, so that the test ends.
            QTimer rescue;
            rescue.setSingleShot(true);
            QObject::connect(&rescue, &QTimer::timeout, [&] {
                if (auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    rescued = true;
                    open->done(-1);
                }
            });
            press.start(10);
            rescue.start(10000);
            const qv::MessageBoxes::Handler mine = qv::MessageBoxes::setHandler({});
            realAnswer = qv::MessageBoxes::show(request);
            qv::MessageBoxes::setHandler(mine);
            return realAnswer;
        });
        action.run();
        EXPECT_FALSE(rescued);
        EXPECT_EQ(realAnswer, 0);
        EXPECT_EQ(told, (std::vector<QString>{kResetQuestion, kStopQuestion, kLinkLost,
                                              "恢复出厂设置失败 错误码：5"}));
    }
}

// SIGTERM while the printer holds the upgrade's version read: the call is cut at once, the program's
// loop ends while the printer still holds it, and nothing of the upload goes out.
TEST_F(UpgradeTabTest, ASignalToQuitCutsTheCallUnderWayAndSendsNothingMore) {
    BoundPrinter bound({R"({"method":"getVersion","action":"stall","seconds":30,"after":1})"}, true,
                       QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;
    ASSERT_TRUE(selectPackage(tab));
    const QuitOnSignals quitOnSignals;
    bool signalled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!signalled &&
            QString::fromStdString(bound.printer()->standardError()).contains("stalling SystemService.getVersion")) {
            signalled = true;
            ::raise(SIGTERM);
        }
    });
    watch.start(20);
    QTimer::singleShot(0, &tab, [&tab] { child<QPushButton>(tab, "UpgradeButton")->click(); });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, qApp, &QCoreApplication::quit);
    safety.start(40000);
    QApplication::exec();
    watch.stop();
    ASSERT_TRUE(signalled) << "the version read was never held";
    EXPECT_TRUE(quitOnSignals.quitRequested());
    // The loop, and the worker of the held call with it, ended while the printer still held the
    // call: the call was cut rather than waited for.
    Controler* controler = Controler::instance();
    controler->waitForWorkers();
    EXPECT_FALSE(controler->isWorkerRunning());
    const auto calls = bound.printer()->calls();
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const Json::Value& call) { return call.isMember("fault"); }));
    const auto functions = bound.standIn().factoryFunctions();
    EXPECT_EQ(std::count(functions.begin(), functions.end(), std::string("factoryUpload")), 0);
}

// The printer acknowledges the second block with a count that does not add up: its own message.
TEST_F(UpgradeTabTest, AWrongAcknowledgementIsToldAsSuch) {
    BoundPrinter bound(
        {R"({"method":"factoryFunction","function":"factoryUpload","action":"result","code":0,"after":1})"}, true,
        QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;
    ASSERT_TRUE(selectPackage(tab));
    child<QPushButton>(tab, "UpgradeButton")->click();
    EXPECT_EQ(texts(), (std::vector<QString>{"打印机确认的数据长度有误，升级包写入失败"}));
    EXPECT_TRUE(child<QPushButton>(tab, "UpgradeButton")->isEnabled());
}

TEST_F(UpgradeTabTest, RejectedPackagesLeaveNothingToUpload) {
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;

    const struct {
        const char* name;
        std::function<QString()> make;
        QString message;
    } rows[] = {
        {"tampered payload",
         [&] {
             const QString path = makePackage("tampered.tar.gz");
             writeTestFile(builder_->stage() + "/rootfs.cry", "tampered");
             builder_->pack(path);
             return path;
         },
         "升级包签名校验失败"},
        {"other model", [&] { return makePackage("tw.tar.gz", "TW4462dn"); },
         "升级包与打印机型号不符\n打印机为：tx4460dn；升级包：TW4462dn"},
        {"other platform", [&] { return makePackage("h616.tar.gz", "TX4460dn", "h616"); },
         "升级包与打印机平台不符\n打印机为：2k1000p；升级包：h616"},
        {"no archive",
         [&] {
             writeTestFile(work_.filePath("plain.tar.gz"), "no archive");
             return work_.filePath("plain.tar.gz");
         },
         "升级包解压失败"},
        {"missing file", [&] { return work_.filePath("missing.tar.gz"); }, "升级包不存在或无法读取"},
        {"link to the shadow file behind a GNU long name",
         [&] {
             const QString path = makePackage("deep.tar.gz");
             QFile::link("/etc/shadow", builder_->stage() + "/l");
             const QString name = deepMemberName(4085, "l");
             builder_->pack(
                 path, {"rootfs.cry", "rootfs.sign", "pkginfo", "l"},
                 {QStringLiteral("--format=gnu"), QStringLiteral("--transform=s,^l$,%1,S").arg(name)});
             return path;
         },
         kRefused},
        {"unsigned payload before the signed one of its name",
         [&] {
             makePackage("fw.tar.gz");
             const QString path = work_.filePath("twice.tar.gz");
             const auto member = [](const char* name) {
                 return TarMember{name, readTestFile(builder_->stage() + "/" + name)};
             };
             writeTarGz(path, {{"rootfs.cry", "unsigned"},
                               member("rootfs.cry"),
                               member("rootfs.sign"),
                               member("pkginfo")});
             return path;
         },
         kRefused},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shown_.clear();
        const QString path = row.make();
        {
            const auto dialog = choose(path);
            child<QPushButton>(tab, "SelectFileButton")->click();
        }
        ASSERT_FALSE(shown_.empty());
        EXPECT_EQ(shown_.back().text, row.message);
        EXPECT_TRUE(child<QLineEdit>(tab, "FileLineEdit")->text().isEmpty());

        shown_.clear();
        const size_t before = bound.standIn().factoryRequests().size();
        child<QPushButton>(tab, "UpgradeButton")->click();
        EXPECT_EQ(texts(), (std::vector<QString>{"请先选择升级包"}));
        EXPECT_EQ(bound.standIn().factoryRequests().size(), before);
    }

    // The box for a missing key says where the key was looked for.
    const QString absentKey = work_.filePath("keys/server_key.public");
    writeShippedConfig(bound.programDir(), absentKey);
    shown_.clear();
    {
        const auto dialog = choose(makePackage("fw.tar.gz"));
        child<QPushButton>(tab, "SelectFileButton")->click();
    }
    EXPECT_EQ(texts(),
              (std::vector<QString>{"公钥文件不存在，请将公钥放到配置的key_file位置：" + absentKey}));
    EXPECT_TRUE(child<QLineEdit>(tab, "FileLineEdit")->text().isEmpty());

    // A cancelled file dialog changes nothing.
    shown_.clear();
    status_->setText("before");
    {
        const auto dialog = choose(QString());
        child<QPushButton>(tab, "SelectFileButton")->click();
    }
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(status_->text(), "before");
}

// The user stops a check that would take long: no message but the stop question, and no package.
TEST_F(UpgradeTabTest, AStoppedCheckShowsNothingAndKeepsNoPackage) {
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;
    const QString package = makePackage("fw.tar.gz");
    // tar lists the package as slowly as a huge one.
    QDir(work_.path()).mkdir("standin");
    const QString pidFile = work_.filePath("tar.pid");
    writeTestFile(work_.filePath("standin/tar"),
                  QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 30\n").arg(pidFile).toUtf8());
    QFile::setPermissions(work_.filePath("standin/tar"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(work_.filePath("standin")) + ":" + savedPath);
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!QFileInfo(pidFile).size()) {
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("ProgressDialog") && widget->isVisible()) {
                stopper.stop();
                widget->close();
            }
        }
    });
    stopper.start(10);
    shown_.clear();
    status_->setText("before");
    {
        const auto dialog = choose(package);
        child<QPushButton>(tab, "SelectFileButton")->click();
    }
    qputenv("PATH", savedPath);
    EXPECT_EQ(texts(), (std::vector<QString>{"确定停止当前过程吗？"}));
    EXPECT_TRUE(child<QLineEdit>(tab, "FileLineEdit")->text().isEmpty());
    EXPECT_TRUE(status_->text().isEmpty());
    // The private folder of the check is gone (SaveConfig.ini stays beside it).
    EXPECT_TRUE(QDir(tmpDir()).entryList({"printtooltemp-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());

    // Nothing was kept to upload.
    shown_.clear();
    child<QPushButton>(tab, "UpgradeButton")->click();
    EXPECT_EQ(texts(), (std::vector<QString>{"请先选择升级包"}));
}

TEST_F(UpgradeTabTest, APartitionInAFolderMeetsThePrintersRowOfTheSameName) {
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn",
                       R"({"versions":{"SERVER":"server-2.4.0-FAC"},"factoryInfo":{"firmware":[)"
                       R"({"name":"rootfs","mountedOn":"/","version":"2.9.1"},)"
                       R"({"name":"boot/kernel","mountedOn":"/boot","version":"4.19.190"}]}})");
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;
    EXPECT_EQ(tableRows(tab),
              (std::vector<QStringList>{{"kernel", "4.19.190", ""}, {"rootfs", "2.9.1", ""}}));

    builder_->clear();
    ASSERT_TRUE(builder_->addSignedPayload(QStringLiteral("kernel"), "kernel image"));
    builder_->addInfo("TX4460dn", "2k1000p", {"boot/kernel=4.19.200", "rootfs=2.9.2"});
    const QString package = work_.filePath("kernel.tar.gz");
    ASSERT_TRUE(builder_->pack(package));
    {
        const auto dialog = choose(package);
        child<QPushButton>(tab, "SelectFileButton")->click();
    }
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(tableRows(tab),
              (std::vector<QStringList>{{"kernel", "4.19.190", "4.19.200"}, {"rootfs", "2.9.1", "2.9.2"}}));
}

TEST_F(UpgradeTabTest, TheCheckedCopyGoesWhenTheProgramQuits) {
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    // The main window, and with it the tab, is never deleted.
    auto* tab = new UpgradeTableWidget;
    {
        const auto dialog = choose(makePackage(QStringLiteral("fw.tar.gz")));
        child<QPushButton>(*tab, "SelectFileButton")->click();
    }
    ASSERT_EQ(child<QLineEdit>(*tab, "FileLineEdit")->text(), work_.filePath("fw.tar.gz"));
    EXPECT_FALSE(QDir(tmpDir()).entryList({"printtooltemp-*"}, QDir::Dirs).isEmpty());

    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(QDir(tmpDir()).entryList({"printtooltemp-*"}, QDir::Dirs).isEmpty());
    delete tab;
}

TEST_F(UpgradeTabTest, WithoutAPrinterEveryActionSaysSo) {
    // A printer whose ids config.ini does not list, and no binding left from before.
    DeviceLink::instance()->setLinkSettings({});
    BoundPrinter bound({}, true, QStringLiteral("0509"));
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(child<QLabel>(tab, "ChipModelLabel")->text(), "未知");
    child<QPushButton>(tab, "fereshButton")->click();
    child<QPushButton>(tab, "ResetPushButton")->click();
    EXPECT_EQ(texts(), (std::vector<QString>{"未找到USB打印机，请检查连接后重试",
                                             "未找到USB打印机，请检查连接后重试"}));
    EXPECT_TRUE(bound.standIn().factoryRequests().empty());
    for (const char* button : {"fereshButton", "UpgradeButton", "ResetPushButton", "SelectFileButton"}) {
        EXPECT_TRUE(child<QPushButton>(tab, button)->isEnabled()) << button;
    }
}

TEST_F(UpgradeTabTest, APrinterOutOfFactoryModeIsReportedOnRefresh) {
    BoundPrinter bound;
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;
    shown_.clear();
    child<QPushButton>(tab, "fereshButton")->click();
    EXPECT_EQ(texts(), (std::vector<QString>{"打印机未处于工厂模式"}));
    EXPECT_EQ(child<QLabel>(tab, "ChipModelLabel")->text(), "LS2K1000");
}

// The printer's versions are its own texts: one that looks like markup shows as it stands.
TEST_F(UpgradeTabTest, VersionsThatLookLikeMarkupShowAsTheyStand) {
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn",
                       R"({"versions": {"SERVER": "server-2.4.0-FAC"},
                           "factoryInfo": {"cpu": "<h1>x</h1>", "kernel": "<img src='/tmp/x.png'>",
                                           "oneRom": "a<b", "safeServices": "<a href='file:///etc/shadow'>click</a>",
                                           "device": {"platform": "<b>2k1000p</b>"}}})");
    ASSERT_TRUE(bound.printer()->running());
    writeShippedConfig(bound.programDir(), builder_->publicKey());
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;
    const struct {
        const char* label;
        const char* text;
    } rows[] = {
        {"ChipModelLabel", "<h1>x</h1>"},
        {"KernelVersionLabel", "<img src='/tmp/x.png'>"},
        {"FirmwareVersionLabel", "a<b"},
        {"SafeServiceVersionLabel", "<a href='file:///etc/shadow'>click</a>"},
        {"platformLabel", "<b>2k1000p</b>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto* label = child<QLabel>(tab, row.label);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), QString::fromUtf8(row.text));
    }
}

TEST_F(UpgradeTabTest, AShortMessageTableShowsTheMissingEntryInsteadOfEndingTheProgram) {
    BoundPrinter bound({}, true, QStringLiteral("0503"), "OZMIRA TX4460dn", kFactoryState);
    writeShippedConfig(bound.programDir(), builder_->publicKey(), 5);
    const auto boxes = answerBoxes();
    UpgradeTableWidget tab;
    // Message 9, the status after a good read, is missing too.
    EXPECT_EQ(status_->text(), "config.ini配置文件异常,缺少：9");
    child<QPushButton>(tab, "UpgradeButton")->click();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].title, "维护工具客户端");
    EXPECT_EQ(shown_[0].text, "config.ini配置文件异常,缺少：12");
    EXPECT_TRUE(child<QPushButton>(tab, "UpgradeButton")->isEnabled());
}

TEST(ToolMessagesTest, EntryBeyondTheTableShowsTheFallback) {
    std::vector<qv::MessageBoxRequest> shown;
    qv::ScopedMessageBoxHandler handler([&](const qv::MessageBoxRequest& request) {
        shown.push_back(request);
        return 0;
    });
    QList<MessageBoxEntry> entries;
    for (int n = 0; n < 49; ++n) {
        entries.append(
            {QStringLiteral("title %1").arg(n), QStringLiteral("text %1").arg(n), QMessageBox::Ok});
    }
    const ToolMessages messages(QStringLiteral("信息写入"), entries);
    messages.warning(nullptr, 48, QStringLiteral(" extra"));
    EXPECT_EQ(messages.warning(nullptr, 49), QMessageBox::NoButton);
    EXPECT_EQ(messages.question(nullptr, -1), QMessageBox::NoButton);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "text 48 extra");
    EXPECT_EQ(shown[1].title, "信息写入");
    EXPECT_EQ(shown[1].text, "config.ini配置文件异常,缺少：49");
    EXPECT_EQ(shown[1].buttons, QStringList{"确定"});
    EXPECT_EQ(messages.text(49), "config.ini配置文件异常,缺少：49");
}

} // namespace
