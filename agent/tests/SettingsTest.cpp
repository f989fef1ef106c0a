// The agent's settings window and its illegal-outreach page against a settings.db of their own.
#include "AgentSettingsStore.h"
#include "AgentTestSupport.h"
#include "Barcode.h"
#include "ClientTestSupport.h"
#include "DatabaseTestSupport.h"
#include "FunctionsetWidget.h"
#include "LocalDatabase.h"
#include "NetworkDetect.h"
#include "Othersettings.h"
#include "PrintAgentClient.h"
#include "PrinterContextManager.h"
#include "SimulatorProcess.h"
#include "widgets/MessageBoxes.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace {

// Every message box answered at once, its text kept in shown.
qv::MessageBoxes::Handler recordBoxes(QStringList& shown) {
    return [&shown](const qv::MessageBoxRequest& request) {
        shown << request.text;
        return 0;
    };
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbtest::useBuiltSqlDrivers();
        database_ = QString::fromStdString(folder_.path()) + "/database/settings.db";
        setAgentSettingsDatabase(database_);
        *settings() = ClientSettings();
    }
    void TearDown() override {
        setAgentSettingsDatabase(QString());
        *settings() = ClientSettings();
    }
    static ClientSettings* settings() { return PrinterContextManager::getInstance()->getSettings(); }
    void store(const QString& key, const QString& value, const QString& group) {
        LocalDatabase db(database_);
        ASSERT_EQ(db.addSetting(SettingRecord{key, value, group}), 0);
    }
    QString stored(const QString& key) {
        LocalDatabase db(database_);
        QString text;
        db.queryLocalsettings(text);
        const QVariantList rows =
            QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap().value("result").toList();
        for (const QVariant& row : rows) {
            if (row.toMap().value("key").toString() == key) {
                return row.toMap().value("value").toString() + "/" + row.toMap().value("group").toString();
            }
        }
        return QString();
    }
    // A probe of a loopback port: listening when reachable is true.
    FunctionsetWidget::Options options(quint16 port) {
        FunctionsetWidget::Options options;
        options.outreachTray = std::make_unique<RecordingTrayIcon>();
        options.probe.host = QStringLiteral("127.0.0.1");
        options.probe.port = port;
        options.probe.timeoutMs = 500;
        options.probe.pauseMs = 50;
        return options;
    }
    static QRadioButton* button(FunctionsetWidget& window, const char* name) {
        return window.findChild<QRadioButton*>(QString::fromLatin1(name));
    }

    TemporaryFolder folder_;
    QString database_;
};

TEST_F(SettingsTest, AFreshDatabaseLeavesTheDefaults) {
    {
        LocalDatabase db(database_);
        QString text;
        ASSERT_EQ(db.queryLocalsettings(text), 0);
    }
    FunctionsetWidget window(options(static_cast<quint16>(freeLoopbackPort())));
    // The barcode page writes its switch's stored state back at start-up: the only row.
    EXPECT_EQ(stored("retroDoc"), "false/feature");
    EXPECT_EQ(window.loadSettings(), 0);
    EXPECT_FALSE(settings()->getIllegaLcon());
    EXPECT_TRUE(settings()->getBarSize().isEmpty());
    EXPECT_TRUE(button(window, "radioButton_Outreachclose")->isChecked());
    EXPECT_EQ(window.windowTitle(), "设置");
    EXPECT_EQ(window.size(), QSize(880, 490));
    auto* tree = window.findChild<QTreeWidget*>("treeWidget");
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "违规外联");
}

TEST_F(SettingsTest, StoredRowsFillTheSettingsRecord) {
    store("illegaLcon", "true", "feature");
    store("retroDoc", "TRUE", "feature");
    store("barContent", "user,time", "barcode");
    store("barPosition", "upperLeft", "barcode");
    store("barHor", "5", "barcode");
    store("barVer", "7", "barcode");
    store("barSize", "3", "feature"); // another group: ignored
    store("other", "x", "barcode");
    FunctionsetWidget window(options(static_cast<quint16>(freeLoopbackPort())));
    EXPECT_TRUE(settings()->getIllegaLcon());
    EXPECT_FALSE(settings()->getRetroDoc());
    EXPECT_EQ(settings()->getBarContent(), "user,time");
    EXPECT_EQ(settings()->getBarPosition(), "upperLeft");
    EXPECT_EQ(settings()->getBarHor(), "5");
    EXPECT_EQ(settings()->getBarVer(), "7");
    EXPECT_TRUE(settings()->getBarSize().isEmpty());
    EXPECT_TRUE(button(window, "radioButton_Outreachopen")->isChecked());
}

TEST_F(SettingsTest, TheOutreachSwitchRoundTripsAndWarnsWhenThePublicHostAnswers) {
    QTcpServer publicHost;
    ASSERT_TRUE(publicHost.listen(QHostAddress::LocalHost));
    FunctionsetWidget window(options(publicHost.serverPort()));
    auto* tray = static_cast<RecordingTrayIcon*>(window.outreachPage()->outreachTray());
    QSignalSpy balloons(tray, &TrayIcon::messageShown);
    // Off: reports of a reachable network show nothing.
    EXPECT_FALSE(balloons.wait(400));

    button(window, "radioButton_Outreachopen")->click();
    EXPECT_EQ(stored("illegaLcon"), "true/feature");
    ASSERT_TRUE(balloons.wait(5000));
    EXPECT_EQ(balloons[0].at(0).toString(), "违规外联");
    EXPECT_EQ(balloons[0].at(1).toString(), "打印机违规外联,请断网!");
    EXPECT_EQ(balloons[0].at(2).toInt(), static_cast<int>(QSystemTrayIcon::Critical));
    EXPECT_TRUE(tray->isVisible());

    button(window, "radioButton_Outreachclose")->click();
    EXPECT_EQ(stored("illegaLcon"), "false/feature");
    QTest::qWait(300);
    EXPECT_FALSE(tray->isVisible());
    balloons.clear();
    EXPECT_FALSE(balloons.wait(300));

    // The next start reads the stored choice.
    *settings() = ClientSettings();
    store("illegaLcon", "true", "feature");
    FunctionsetWidget again(options(static_cast<quint16>(freeLoopbackPort())));
    EXPECT_TRUE(settings()->getIllegaLcon());
}

TEST(NetworkProbeTest, ThePauseSleepsThroughAndAStopEndsItAtOnce) {
    // A port nobody listens on: the attempt fails at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    network_detect::Target target;
    target.host = QStringLiteral("127.0.0.1");
    target.port = closed.serverPort();
    closed.close();
    target.pauseMs = 3600 * 1000;
    auto probe = std::make_unique<network_detect>(target);
    std::atomic<int> reports{0};
    std::atomic<pid_t> thread{0};
    QObject::connect(
        probe.get(), &network_detect::sig_isOnLine, probe.get(),
        [&](bool) {
            thread = currentThreadId();
            ++reports;
        },
        Qt::DirectConnection);
    probe->start_detect();
    QElapsedTimer clock;
    clock.start();
    while (reports == 0 && clock.elapsed() < 30000) {
        QThread::msleep(10);
    }
    ASSERT_EQ(reports, 1);
    QThread::msleep(200);
    const long before = voluntaryContextSwitches(thread);
    ASSERT_GE(before, 0);
    QThread::msleep(500);
    EXPECT_LE(voluntaryContextSwitches(thread) - before, 1) << "the pause woke up without a stop";

    clock.restart();
    probe.reset();
    EXPECT_LT(clock.elapsed(), 10000) << "the stop waited for the pause";
    EXPECT_EQ(reports, 1);
}

TEST_F(SettingsTest, AFailedSaveIsReportedAndTheSwitchStays) {
    FunctionsetWidget window(options(static_cast<quint16>(freeLoopbackPort())));
    // A database under a plain file cannot be made.
    setAgentSettingsDatabase(QString::fromStdString(folder_.path()) + "/database/settings.db/inner.db");
    QStringList shown;
    const qv::ScopedMessageBoxHandler handler(recordBoxes(shown));
    button(window, "radioButton_Outreachopen")->click();
    EXPECT_EQ(shown, QStringList{"配置失败！"});
    EXPECT_TRUE(button(window, "radioButton_Outreachclose")->isChecked());
}

// A switch whose choice could not be stored shows what is stored while the failure is told, not
// only once the box is dismissed: the box stands beside the value in force.
TEST_F(SettingsTest, ASwitchShowsWhatIsStoredWhileItsFailureIsTold) {
    store("retroDoc", "true", "feature");
    FunctionsetWidget window(options(static_cast<quint16>(freeLoopbackPort())));
    Barcode* page = window.barcodePage();
    auto* retroDoc = page->findChild<QCheckBox*>("checkBox_retroDoc");
    auto* x = page->findChild<QSpinBox*>("spinBox_x");
    struct Case {
        const char* name;
        QAbstractButton* clicked;
        // What the page shows: true while it shows the stored value.
        std::function<bool()> showsStored;
    };
    const Case cases[] = {
        {"outreach on, stored off", button(window, "radioButton_Outreachopen"),
         [&] {
             return button(window, "radioButton_Outreachclose")->isChecked() &&
                    !button(window, "radioButton_Outreachopen")->isChecked();
         }},
        {"barcode switch off, stored on", retroDoc, [&] { return retroDoc->isChecked() && x->isEnabled(); }},
    };
    // A database under a plain file cannot be made.
    setAgentSettingsDatabase(QString::fromStdString(folder_.path()) + "/database/settings.db/inner.db");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.showsStored());
        QStringList shown;
        bool storedWhileTold = false;
        const qv::ScopedMessageBoxHandler handler([&](const qv::MessageBoxRequest& request) {
            shown << request.text;
            storedWhileTold = c.showsStored();
            return 0;
        });
        c.clicked->click();
        EXPECT_EQ(shown, QStringList{"配置失败！"});
        EXPECT_TRUE(storedWhileTold) << "the box stood beside the choice that was not stored";
        EXPECT_TRUE(c.showsStored());
    }
}

TEST_F(SettingsTest, BarcodePageSavesOnlyWhatChanged) {
    store("retroDoc", "true", "feature");
    store("barPosition", "upperLeft", "barcode");
    store("barHor", "40", "barcode");
    FunctionsetWidget window(options(static_cast<quint16>(freeLoopbackPort())));
    Barcode* page = window.barcodePage();
    auto* retroDoc = page->findChild<QCheckBox*>("checkBox_retroDoc");
    auto* x = page->findChild<QSpinBox*>("spinBox_x");
    auto* y = page->findChild<QSpinBox*>("spinBox_y");
    EXPECT_TRUE(retroDoc->isChecked());
    EXPECT_EQ(x->value(), 26) << "clamped into the stored position's range";
    EXPECT_EQ(page->findChild<QLabel*>("label_4")->text(), "横向取值范围：0mm~26mm");

    QStringList shown;
    const qv::ScopedMessageBoxHandler handler(recordBoxes(shown));
    page->findChild<QCheckBox*>("checkBox_printName")->click();
    page->findChild<QCheckBox*>("checkBox_pages")->click();
    page->findChild<QRadioButton*>("radioButton_upperright")->click();
    EXPECT_EQ(x->minimum(), -26);
    EXPECT_EQ(x->maximum(), 0);
    EXPECT_EQ(x->value(), 0);
    EXPECT_EQ(y->maximum(), 5);
    EXPECT_EQ(page->findChild<QLabel*>("label_5")->text(), "纵向取值范围：0mm~5mm");
    x->setValue(-12);
    page->findChild<QRadioButton*>("radioButton_size18")->click();
    page->findChild<QPushButton*>("pushButton_barcode")->click();
    EXPECT_EQ(shown, QStringList{"配置成功！"});
    EXPECT_EQ(stored("barContent"), "PrinterName------Pages/barcode");
    EXPECT_EQ(stored("barPosition"), "upperRight/barcode");
    EXPECT_EQ(stored("barHor"), "-12/barcode");
    EXPECT_EQ(stored("barSize"), "1.8/barcode");
    EXPECT_TRUE(stored("barVer").isEmpty()) << "y did not change";
    EXPECT_EQ(settings()->getBarContent(), "PrinterName------Pages");
    EXPECT_EQ(settings()->getBarHor(), "-12");

    // A failed save is reported and leaves the record as it was.
    setAgentSettingsDatabase(QString::fromStdString(folder_.path()) + "/database/settings.db/inner.db");
    page->findChild<QCheckBox*>("checkBox_pages")->click();
    page->findChild<QPushButton*>("pushButton_barcode")->click();
    EXPECT_EQ(shown.last(), "配置失败！");
    EXPECT_EQ(settings()->getBarContent(), "PrinterName------Pages");
    // The switch: not stored, so it stays on.
    retroDoc->click();
    EXPECT_EQ(shown.last(), "配置失败！");
    EXPECT_TRUE(retroDoc->isChecked());
    EXPECT_TRUE(settings()->getRetroDoc());
    EXPECT_TRUE(x->isEnabled());

    setAgentSettingsDatabase(database_);
    retroDoc->click();
    EXPECT_EQ(stored("retroDoc"), "false/feature");
    EXPECT_FALSE(x->isEnabled());
    EXPECT_FALSE(page->findChild<QPushButton*>("pushButton_barcode")->isEnabled());
}

// Another program holds the settings database's lock while a page writes: the window's thread goes
// on with its events all the while (a timer of it never waits long), and the switch ends showing
// what is stored.
class HeldSettingsTest : public SettingsTest {
protected:
    void TearDown() override {
        if (holder_.state() != QProcess::NotRunning) {
            holder_.kill();
            holder_.waitForFinished(5000);
        }
        SettingsTest::TearDown();
    }
    void holdTheLock() {
        holder_.start(QStringLiteral(QV_DB_PROBE), {QStringLiteral("hold"), QFileInfo(database_).absolutePath()});
        ASSERT_TRUE(holder_.waitForStarted(10000));
        ASSERT_TRUE(holder_.waitForReadyRead(10000));
        ASSERT_EQ(holder_.readLine().trimmed(), QByteArray("locked"));
    }
    void letGo() {
        holder_.write("\n");
        ASSERT_TRUE(holder_.waitForFinished(10000));
    }
    // The longest time the window's thread went without running its timer while action ran; with
    // letGoAfterMs set, the holder lets go once the action has run that long.
    qint64 longestGap(const std::function<void()>& action, int letGoAfterMs = -1) {
        QElapsedTimer sinceTick;
        QElapsedTimer sinceStart;
        qint64 longest = 0;
        bool toldToLetGo = false;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.restart());
            if (letGoAfterMs >= 0 && !toldToLetGo && sinceStart.elapsed() >= letGoAfterMs) {
                toldToLetGo = true;
                holder_.write("\n");
            }
        });
        sinceTick.start();
        sinceStart.start();
        tick.start(20);
        action();
        longest = std::max(longest, sinceTick.elapsed());
        return longest;
    }

    QProcess holder_;
};

TEST_F(HeldSettingsTest, TheOutreachSwitchWaitsAwayFromTheWindow) {
    QTcpServer publicHost;
    ASSERT_TRUE(publicHost.listen(QHostAddress::LocalHost));
    FunctionsetWidget window(options(publicHost.serverPort()));
    window.show();
    auto* tray = static_cast<RecordingTrayIcon*>(window.outreachPage()->outreachTray());
    QSignalSpy balloons(tray, &TrayIcon::messageShown);
    QStringList shown;
    const qv::ScopedMessageBoxHandler handler(recordBoxes(shown));

    // Held past the write's wait: not stored, said so, and the switch shows what is stored. The
    // choice was never in force: the public host answered all the while, and no warning came.
    holdTheLock();
    const qint64 held = longestGap([&] { button(window, "radioButton_Outreachopen")->click(); });
    EXPECT_LT(held, 1000) << "the window's thread waited on the lock";
    EXPECT_EQ(shown, QStringList{"配置失败！"});
    EXPECT_TRUE(balloons.isEmpty());
    EXPECT_TRUE(button(window, "radioButton_Outreachclose")->isChecked());
    EXPECT_FALSE(button(window, "radioButton_Outreachopen")->isChecked());
    letGo();
    EXPECT_TRUE(stored("illegaLcon").isEmpty());

    // Let go during the wait: stored, and shown on.
    shown.clear();
    holdTheLock();
    const qint64 briefly =
        longestGap([&] { button(window, "radioButton_Outreachopen")->click(); }, 500);
    EXPECT_LT(briefly, 1000);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(button(window, "radioButton_Outreachopen")->isChecked());
    ASSERT_TRUE(holder_.state() == QProcess::NotRunning || holder_.waitForFinished(10000));
    EXPECT_EQ(stored("illegaLcon"), "true/feature");
}

// One wait for the whole save of the barcode page, however many values changed.
TEST_F(HeldSettingsTest, ABarcodeSaveWaitsOnceAndKeepsWhatItCouldNotStore) {
    store("retroDoc", "true", "feature");
    FunctionsetWidget window(options(static_cast<quint16>(freeLoopbackPort())));
    Barcode* page = window.barcodePage();
    QStringList shown;
    const qv::ScopedMessageBoxHandler handler(recordBoxes(shown));
    page->findChild<QCheckBox*>("checkBox_pages")->click();
    page->findChild<QRadioButton*>("radioButton_upperright")->click();
    page->findChild<QRadioButton*>("radioButton_size18")->click();

    static std::atomic<int> lockWaits{0};
    lockWaits = 0;
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("local database: the lock is held"))) {
            ++lockWaits;
        }
        previous(type, context, text);
    });
    holdTheLock();
    const qint64 gap = longestGap([&] { page->findChild<QPushButton*>("pushButton_barcode")->click(); });
    qInstallMessageHandler(previous);
    EXPECT_LT(gap, 1000);
    EXPECT_EQ(lockWaits.load(), 1);
    EXPECT_EQ(shown, QStringList{"配置失败！"});
    letGo();
    EXPECT_TRUE(stored("barContent").isEmpty());

    // What was not stored is still marked as changed: the next save stores all of it.
    shown.clear();
    page->findChild<QPushButton*>("pushButton_barcode")->click();
    EXPECT_EQ(shown, QStringList{"配置成功！"});
    EXPECT_EQ(stored("barContent"), "------Pages/barcode");
    EXPECT_EQ(stored("barPosition"), "upperRight/barcode");
    EXPECT_EQ(stored("barSize"), "1.8/barcode");
}

// Another program holds the settings past the load's wait and lets go just after: the defaults the
// agent went on with are not a stored value, so they are not written over what is stored, and the
// user is told.
TEST_F(SettingsTest, AFailedLoadKeepsTheStoredSettingsAndIsTold) {
    store("retroDoc", "true", "feature");
    store("illegaLcon", "true", "feature");
    static DatabaseLock* held = nullptr;
    DatabaseLock lock(QFileInfo(database_).absolutePath());
    ASSERT_TRUE(lock.tryLock(0));
    held = &lock;
    static QtMessageHandler previous = nullptr;
    previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.startsWith(QLatin1String("agent settings not loaded")) && held) {
                held->unlock();
            }
            previous(type, context, text);
        });
    auto tray = std::make_unique<RecordingTrayIcon>();
    QSignalSpy balloons(tray.get(), &TrayIcon::messageShown);
    PrintAgentClient::Options agent;
    agent.tray = std::move(tray);
    agent.discovery.start = false;
    agent.settings = options(static_cast<quint16>(freeLoopbackPort()));
    {
        PrintAgentClient client(std::move(agent));
        qInstallMessageHandler(previous);
        held = nullptr;
        EXPECT_FALSE(client.settingsWindow()->settingsRead());
        ASSERT_EQ(balloons.size(), 1);
        EXPECT_EQ(balloons[0].at(1).toString(), "无法读取设置，已保留存储的设置。");
        EXPECT_EQ(balloons[0].at(2).toInt(), static_cast<int>(QSystemTrayIcon::Warning));
        // With queues, the first status balloon replaces the notice at once: it says it again, and
        // the icon's tip keeps saying it.
        emit client.statusWindow()->systemTrayShowText("打印机：q", {"打印机状态正常(10000)"});
        emit client.statusWindow()->systemTrayShowText("打印机：q", {"打印机状态正常(10000)"});
        ASSERT_EQ(balloons.size(), 3);
        EXPECT_EQ(balloons[1].at(1).toString(),
                  "打印机：q\r\n打印机状态正常(10000)\r\n无法读取设置，已保留存储的设置。");
        EXPECT_EQ(balloons[1].at(2).toInt(), static_cast<int>(QSystemTrayIcon::Warning));
        EXPECT_FALSE(balloons[2].at(1).toString().contains("无法读取设置"));
        EXPECT_TRUE(static_cast<RecordingTrayIcon*>(client.tray())
                        ->toolTip()
                        .contains("无法读取设置，已保留存储的设置。"));
    }
    EXPECT_EQ(stored("retroDoc"), "true/feature");
    EXPECT_EQ(stored("illegaLcon"), "true/feature");
}

} // namespace
