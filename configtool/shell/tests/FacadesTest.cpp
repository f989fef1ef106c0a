// The facades against printer-sim: what each call sends, what it keeps, and how a missing answer
// and a dropped link come back.

#include "SetwrightTestSupport.h"

#include "ClientTestSupport.h"
#include "ConnectionErrorText.h"
#include "FacadeCall.h"
#include "LoginContext.h"
#include "ServiceFacades.h"
#include "SetwrightGlobals.h"
#include "SharedSettings.h"
#include "SystemClient.h"
#include "SystemFacade.h"
#include "pages/ScanFolderConfig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

namespace {

// State and faults for the simulated printer. The tests depend on the types as much as on the
// values: 2.5 is a number but not a whole one, and memCheckSupport is the text "true" while
// inputTrayCalibrationSupport is a real boolean. The fault makes setOption answer with code 5.
const char* const kScenario = R"({
  "state": {
    "versions": {"SERVER": "server-2.4.0-1", "FIRMWARE": "fw-1.2.3", "API": "2.0.0"},
    "deviceSettings": {"stdInputTrayTopMargin": 3, "stdInputTrayLeftMargin": 2.5, "memCheckSupport": "true",
                       "inputTrayCalibrationSupport": true},
    "whiteList": ["10.0.0.1"]
  },
  "faults": [{"method": "setOption", "action": "result", "code": 5}]
})";

// Gives each test a fresh network-mode session without a host, and makes it the one that code
// without a session argument finds, such as connectionErrorText. A test then either logs in on a
// simulated printer or sets the host itself.
class FacadesTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = QSharedPointer<LoginContext>::create(QString(), QString(), QString(), QString(), QString(),
                                                        0, 0, LoginContext::kNetworkMode);
        // The provider captures its own shared pointer rather than the fixture, so it keeps the
        // session alive and does not depend on the fixture's lifetime.
        const QSharedPointer<LoginContext> shared = context_;
        setLoginContextProvider([shared] { return shared; });
    }
    void TearDown() override {
        // Links are closed while the session can still be looked up; removing the provider
        // afterwards keeps this session from leaking into the next test.
        context_->clearConnectors();
        setLoginContextProvider(nullptr);
    }

    // Logs in as root on the printer; the token goes into the session.
    void logIn(SimulatedPrinter& printer) { ASSERT_EQ(logInAsRoot(printer, context_), 0); }

    QSharedPointer<LoginContext> context_;
};

TEST_F(FacadesTest, SystemCallsKeepWhatThePrinterAnswers) {
    SimulatedPrinter printer({}, kScenario);
    ASSERT_TRUE(printer.running());
    logIn(printer);
    // Cleared after the login, so the value expected below can only come from the SystemFacade
    // constructor, which asks the printer for it without a further call.
    protocolVersion.clear();
    SystemFacade system(context_);
    EXPECT_EQ(protocolVersion, QStringLiteral("2.0.0"));
    ASSERT_EQ(system.getVersion(), 0);
    EXPECT_EQ(serverVersionText, QStringLiteral("server-2.4.0-1"));
    EXPECT_EQ(firmwareVersionText, QStringLiteral("fw-1.2.3"));

    std::string options = "before";
    // A list of pairs rather than a map, so one key can appear twice with values of different
    // types. The 5 expected below is the scenario's fault code, handed back unchanged.
    const std::vector<std::pair<QString, QJsonValue>> pairs{
        {QStringLiteral("debugMode"), QStringLiteral("x")}, {QStringLiteral("debugMode"), true}};
    EXPECT_EQ(system.setOption(context_->token(), pairs), 5);
    EXPECT_EQ(system.getOption(context_->token(), {QStringLiteral("CompatibilityMode")}, options), 0);
    EXPECT_NE(options, "before");

    std::string table;
    EXPECT_EQ(system.exportTableData(context_->token(), "firewall", table), 0);
    EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(table)).isObject());
}

TEST_F(FacadesTest, TimeTravelsInUtcAndIsShownInLocalTime) {
    // The time zone belongs to the whole process, so the old value is kept and put back for the
    // tests that follow. The C library takes up a change at tzset.
    const QByteArray previous = qgetenv("TZ");
    // Shanghai is eight hours ahead of UTC with no daylight saving, so a time left unconverted is
    // off by exactly 28800 seconds, far beyond the tolerance of 5.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    logIn(printer);
    {
        SystemFacade system(context_);
        ASSERT_EQ(system.syncTime(context_->token()), 0);
        // The printer's own clock text is what was sent: this computer's time in UTC.
        SystemClient raw(context_->createConnector());
        // Asked through the plain client, because SystemFacade::getTime converts to local time and
        // would hide what the printer really holds.
        qv::rpc::model::GetTimeArgs args;
        args.__set_token(context_->token().toStdString());
        qv::rpc::model::GetTimeResponse response;
        ASSERT_EQ(raw.getTime(args, response), 0);
        const QDateTime printerClock = QDateTime::fromString(QString::fromStdString(response.time),
                                                             QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The parsed text carries no zone and so counts as local time. At 12:00 in Shanghai the
        // printer holds 04:00, read as 04:00 local; taking eight hours from the local clock gives
        // the same 04:00, and the difference is about zero.
        EXPECT_LE(qAbs(printerClock.secsTo(QDateTime::currentDateTimeUtc().toLocalTime().addSecs(-8 * 3600))),
                  5);

        QString shown;
        ASSERT_EQ(system.getTime(context_->token(), shown), 0);
        const QDateTime local = QDateTime::fromString(shown, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        EXPECT_LE(qAbs(local.secsTo(QDateTime::currentDateTime())), 5) << shown.toStdString();
    }
    // An unset variable reads as empty and has to be unset again, since an empty TZ means UTC to
    // the C library rather than the system's zone.
    if (previous.isEmpty()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", previous);
    }
    tzset();
}

TEST_F(FacadesTest, TheScanFolderTestLogsNoPassword) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    logIn(printer);
    ScanFolderConfig folder;
    folder.setType(QStringLiteral("ftp"));
    folder.setAddress(QStringLiteral("10.0.0.9"));
    folder.setPort(21);
    folder.setLoginName(QStringLiteral("scan"));
    folder.setLoginPassword(QStringLiteral("s3cret-pass"));
    folder.setDataPortMin(1000);
    folder.setDataPortMax(2000);
    // Capturing starts just before the call under test, so the counts cover the connection test
    // and not the login.
    LogCapture log;
    SystemFacade system(context_);
    EXPECT_EQ(system.testConnect(context_->token(), folder), 0);
    // Without this check the next one would also pass if nothing had been logged at all.
    EXPECT_EQ(log.count({"onTestButton:", "\"scene\":\"scanFolder\""}), 1);
    EXPECT_EQ(log.count({"s3cret-pass"}), 0);

    // The object built for the connection test does carry the password, so leaving it out is the
    // job of the logging. The port goes out as text while the data ports are numbers.
    const QJsonObject sent = folder.toConnectionTest();
    EXPECT_EQ(sent.value("port"), QJsonValue(QStringLiteral("21")));
    EXPECT_EQ(sent.value("dataPortMin"), QJsonValue(1000));
    EXPECT_EQ(sent.value("protocol"), QJsonValue(QStringLiteral("ftp")));
    EXPECT_EQ(sent.value("password"), QJsonValue(QStringLiteral("s3cret-pass")));
}

TEST_F(FacadesTest, DeviceSecurityAndUserCallsKeepTheirAnswers) {
    SimulatedPrinter printer(SimulatedPrinter::builtInAccounts("tester", "first"), kScenario);
    ASSERT_TRUE(printer.running());
    logIn(printer);
    DeviceFacade device(context_);
    // The outputs start at 7, so the 0 expected for the unusable margin shows that it was written
    // and not merely left alone.
    int margins[4] = {7, 7, 7, 7};
    ASSERT_EQ(device.getInputTrayMargins(context_->token(), margins[0], margins[1], margins[2], margins[3]),
              0);
    EXPECT_EQ(margins[0], 3);
    EXPECT_EQ(margins[1], 0); // 2.5 is no whole number
    // Starts as true so that the first read has to change it, and the resulting false then makes
    // the second read prove something too.
    bool flag = true;
    ASSERT_EQ(device.getDeviceSettingFlag(context_->token(), QStringLiteral("memCheckSupport"), flag), 0);
    EXPECT_FALSE(flag); // the text "true" is no JSON true
    ASSERT_EQ(
        device.getDeviceSettingFlag(context_->token(), QStringLiteral("inputTrayCalibrationSupport"), flag),
        0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(device.getDeviceId(context_->token()), 0);
    EXPECT_FALSE(device.deviceId.isEmpty());

    SecurityFacade security(context_);
    // The list is replaced, not extended: the scenario starts with one address, and after sending
    // two the printer holds two, not three.
    EXPECT_EQ(security.setWhiteList(context_->token(), R"(["10.0.0.2","10.0.0.3"])"), 0);
    std::string list;
    EXPECT_EQ(security.getWhiteList(context_->token(), list), 0);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(list)).array().size(), 2);

    UserFacade first(context_);
    const QString tester = passwordDigest(SharedSettings::instance().accountIdentifier("tester"));
    // Code 10002 is not 0 and yet comes with a token, so a caller must not take every nonzero code
    // for a failed login. The 10004 below leaves the token empty.
    EXPECT_EQ(first.login(QStringLiteral("tester"), tester, QString()), 10002);
    EXPECT_FALSE(first.token.isEmpty());
    UserFacade wrong(context_);
    EXPECT_EQ(wrong.login(QStringLiteral("root"), QStringLiteral("00"), QString()), 10004);
    EXPECT_TRUE(wrong.token.isEmpty());
}

TEST_F(FacadesTest, NoAnswerGivesMinusOneAndDropsTheLink) {
    // No simulated printer is started in this test, so nothing answers at this address.
    context_->setHost(QString::fromStdString(freeLoopbackAddress({9202})));
    SystemFacade system(context_);
    serverVersionText = QStringLiteral("kept");
    EXPECT_EQ(system.getVersion(), -1);
    // A call without an answer leaves the last known version in place, so the -1 is the only sign
    // that the text is not fresh.
    EXPECT_EQ(serverVersionText, QStringLiteral("kept"));
    EXPECT_TRUE(context_->connectorKeys().isEmpty());
    EXPECT_EQ(connectionErrorText(), QStringLiteral("Please check the network connection!"));
    // The same failure is worded by connection mode, and the text is looked up at the time of
    // asking. Local mode has no text.
    context_->setConnectMode(LoginContext::kUsbMode);
    EXPECT_EQ(connectionErrorText(), QStringLiteral("USB Device Link Failed!"));
    context_->setConnectMode(LoginContext::kLocalMode);
    EXPECT_TRUE(connectionErrorText().isEmpty());

    std::string output = "kept";
    // A missing session counts as no answer: the call returns -1 and does not touch its output.
    FactoryFacade factory(QSharedPointer<LoginContext>(), 60);
    EXPECT_EQ(factory.factoryFunction("factoryNetworkSetting", "{}", output), -1);
    EXPECT_EQ(output, "kept");
}

// Work left for the printer while an action holds it (a window's close, a timer) runs once the
// action's code has returned to its event loop: never from an event loop that code still runs, where
// its call would count as the ended action's.
struct NestedLoopCase {
    const char* name;
    // Whether the held call is one of an action's scope, or a call of its own.
    bool inAction;
    // Runs after the held call has returned but before the action's scope ends, the moment at
    // which queued work must still wait.
    std::function<void()> nestedLoop;
};

// The cases differ in how long the inner loop runs and in whether an action is held. processEvents
// makes a single pass, while the box loops run for 100 milliseconds and give wrongly released work
// ample time to show itself.
const NestedLoopCase kNestedLoopCases[] = {
    {"an action's processEvents", true, [] { QCoreApplication::processEvents(); }},
    {"a message box's loop at the action's end", true,
     [] {
         QEventLoop box;
         QTimer::singleShot(100, &box, &QEventLoop::quit);
         box.exec();
     }},
    {"a message box's loop after a call of its own", false,
     [] {
         QEventLoop box;
         QTimer::singleShot(100, &box, &QEventLoop::quit);
         box.exec();
     }},
};

// The action's getVersion stalls for a second, a timer queues more work during that wait, and the
// case then runs its inner event loop. The work must stay queued through that loop and run only
// after the action's code has returned.
TEST_F(FacadesTest, WorkLeftForThePrinterRunsOnlyOnceTheActionHasReturnedToItsEventLoop) {
    for (const NestedLoopCase& entry : kNestedLoopCases) {
        SCOPED_TRACE(entry.name);
        SimulatedPrinter printer(
            {}, R"({"faults": [{"method": "getVersion", "action": "stall", "seconds": 1}]})");
        ASSERT_TRUE(printer.running());
        context_->setHost(printer.address());
        QObject receiver;
        bool queued = false;
        bool ran = false;
        bool ranInsideTheAction = false;
        bool acted = false;
        // Starts at 1, which is neither success nor the -1 of a missing answer, so the 0 expected
        // later must come from the work's own call.
        int workCode = 1;
        QTimer whileWaiting;
        QObject::connect(&whileWaiting, &QTimer::timeout, [&] {
            // Queues once, and only while a call is in progress. It can fire at all because
            // waiting for the printer keeps processing events.
            if (queued || !qv::printerCallPending()) {
                return;
            }
            queued = true;
            qv::whenPrinterFree(&receiver, [&] {
                ran = true;
                workCode = SystemFacade(context_).getVersion();
            });
        });
        whileWaiting.start(10);
        // Started from a timer so that the action runs inside waitFor's event loop and has a loop
        // to return to; called directly, it would leave nothing to release the work.
        QTimer::singleShot(0, [&] {
            {
                // The optional lets one body serve both kinds of case; an action that was created
                // ends at the closing brace, after ranInsideTheAction is taken.
                std::optional<qv::PrinterAction> action;
                if (entry.inAction) {
                    action.emplace();
                }
                EXPECT_EQ(SystemFacade(context_).getVersion(), 0);
                entry.nestedLoop();
                ranInsideTheAction = ran;
            }
            acted = true;
        });
        EXPECT_TRUE(waitFor([&] { return acted && ran; }));
        whileWaiting.stop();
        EXPECT_TRUE(queued);
        EXPECT_FALSE(ranInsideTheAction);
        // The work's own call reached the printer.
        EXPECT_EQ(workCode, 0);
        // One call is the action's and one is the queued work's, so the work was neither dropped
        // nor run twice.
        EXPECT_EQ(printer.process().calls("getVersion").size(), 2u);
        // This round's printer goes away at the end of the loop body, so its links are dropped
        // before the next round sets another address.
        context_->clearConnectors();
    }
}

} // namespace
