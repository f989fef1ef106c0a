/*
 * Polls simulated printers on loopback addresses and checks which status codes the agent's poller
 * reports for their states, faults and link failures. A test registers a printer in the
 * process-wide context registry, polls it by its registered name, and then reads the emitted codes
 * and the toner text that the poll left in the printer's context. The registry outlives a single
 * test, so a queue left registered would reach the tests that follow; the tests clear it for that
 * reason. The code tables and the list parser are checked on plain values without a printer. The
 * last test reads the status page over HTTP, which answers through the event loop instead of
 * before the call returns.
 */
#include "AgentTestSupport.h"
#include "ClientTestSupport.h"
#include "Connector.h"
#include "ListenPrinterStatus.h"
#include "PrinterContextManager.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QMap>
#include <QTimer>

#include <fstream>
#include <memory>
#include <string>

namespace {

// The test body compares these constants by address, not by content. A case must therefore name
// one of them; an equal literal written out in the table need not match and could end up in the
// last branch.
const char* const kToner = "toner";         // the printer's toner reply
const char* const kFailure = "failure";     // the toner failure text
const char* const kUnchanged = "unchanged"; // what the context held before
// The context holds no toner text after the poll. This is also the branch taken when none of the
// other three constants match.
const char* const kEmpty = "empty";

// What one poll emitted.
struct PollResult {
    QString name;
    QStringList codes;
    int emitted = 0;
    int busy = 0;
};

// Runs one poll in the calling thread and collects what it emits. The poll emits before it
// returns, and the direct connections fill the result during the call, so no event loop is needed.
PollResult poll(ListenPrinterStatus& poller, const QString& name) {
    PollResult result;
    const auto connection = QObject::connect(
        &poller, &ListenPrinterStatus::printerStatusChanged, &poller,
        [&](const QString& printer, const QStringList& codes) {
            result.name = printer;
            result.codes = codes;
            ++result.emitted;
        },
        Qt::DirectConnection);
    const auto busy = QObject::connect(
        &poller, &ListenPrinterStatus::printerBusy, &poller, [&] { ++result.busy; }, Qt::DirectConnection);
    poller.getPrinterStatusOnPrivateChannel(name);
    // Both slots write to the local result by reference. Were they left connected, a later poll by
    // the same poller would write into a stack frame that is gone.
    QObject::disconnect(connection);
    QObject::disconnect(busy);
    return result;
}

struct PollCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char* name;
    // Pasted unquoted into the scenario file, like the faults below, so both must be complete JSON
    // values: an object here and an array there.
    const char* state;  // the scenario's "state" members, JSON
    const char* faults; // the scenario's "faults", JSON
    const char* model;  // the context's model text
    // Decides what a failed poll leaves behind: with the same model mismatch, a printer with toner
    // support gets the failure text and one without gets an empty text.
    bool toner;
    QStringList expected;
    const char* tonerInfo;
};

class StatusPollTest : public ::testing::TestWithParam<PollCase> {
protected:
    void SetUp() override {
        ensureApplication();
        PrinterContextManager::getInstance()->clearPrinterContexts();
    }
    void TearDown() override { PrinterContextManager::getInstance()->clearPrinterContexts(); }
};

TEST_P(StatusPollTest, EachPrinterStateGivesItsStatusCodes) {
    const PollCase& c = GetParam();
    TemporaryFolder folder;
    const std::string scenario = folder.path() + "/scenario.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the simulator is started on it.
    std::ofstream(scenario) << "{\"state\":" << c.state << ",\"faults\":" << c.faults << "}";
    const std::string address = freeLoopbackAddress();
    SimulatorProcess printer(address, {"--scenario", scenario});
    // Stops here because a simulator that did not start would make the poll report a connection
    // failure, which says nothing about the state under test.
    ASSERT_TRUE(printer.running());

    const auto context = PrinterContextManager::getInstance()->addPrinterContext(
        QString::fromStdString(address), QStringLiteral("queue"), false, 0, 0);
    context->setModel(QString::fromLatin1(c.model));
    context->setSupportToner(c.toner);
    // A known earlier text lets the checks tell a context that the poll rewrote or emptied from
    // one it did not touch.
    context->setTonerInfo(QStringLiteral("before"));
    ListenPrinterStatus poller;
    const PollResult result = poll(poller, QStringLiteral("queue"));
    EXPECT_EQ(result.emitted, 1);
    EXPECT_EQ(result.name, QStringLiteral("queue"));
    EXPECT_EQ(result.codes, c.expected) << printer.standardError();

    const QString toner = context->getTonerInfo();
    if (c.tonerInfo == kToner) {
        // Finding this key shows that the printer's JSON reply was stored, since the failure text
        // does not contain it.
        EXPECT_TRUE(toner.contains(QLatin1String("tonerGroup"))) << toner.toStdString();
    } else if (c.tonerInfo == kFailure) {
        EXPECT_EQ(toner, ListenPrinterStatus::tonerFailureText());
    } else if (c.tonerInfo == kUnchanged) {
        EXPECT_EQ(toner, QStringLiteral("before"));
    } else {
        EXPECT_TRUE(toner.isEmpty());
    }
}

// Keeps the order and the duplicates of its items, which matters because QStringList compares
// element by element. An empty literal gives a list of one empty string, which is not equal to an
// empty list.
QStringList codes(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items) {
        list << QString::fromLatin1(item);
    }
    return list;
}

// ErrorBits shows the usual sum: state 3 gives 10003, warning 2 is bit 1 and gives 20002, warning
// 32 is bit 5 and gives 20006. Standby, state 8, gets the same two warnings and still reports
// 10008 alone. In PrintersOwnErrorText the printer's list announces two codes, and 123456789 is
// cut to its first six digits. The codes that begin with 3 name the step at which a poll failed
// and stand alone in the list, without a state code.
INSTANTIATE_TEST_SUITE_P(
    PrinterStates, StatusPollTest,
    ::testing::Values(
        PollCase{"Normal", "{}", "[]", "Ozmira TX4460dn", true, codes({"10000"}), kToner},
        PollCase{"StandbyReportsNoWarnings", R"({"printerStatus":8,"printerErrors":[2,32]})", "[]",
                 "Ozmira TX4460dn", true, codes({"10008"}), kToner},
        PollCase{"ErrorBits", R"({"printerStatus":3,"printerErrors":[2,32]})", "[]", "Ozmira TX4460dn", true,
                 codes({"10003", "20002", "20006"}), kToner},
        PollCase{"Offline", R"({"printerStatus":6,"printerErrors":[64]})", "[]", "Ozmira TX4460dn", true,
                 codes({"10006", "20007"}), kToner},
        PollCase{"PrintersOwnErrorText", R"({"printerStatus":3,"customPrinterError":"2,x,20001,123456789"})",
                 "[]", "Ozmira TX4460dn", true, codes({"10003", "20001", "123456"}), kToner},
        PollCase{"RefusedLogin", "{}", R"([{"method":"login","action":"result","code":10004,"times":-1}])",
                 "Ozmira TX4460dn", true, codes({"30007"}), kFailure},
        PollCase{"ModelMismatch", R"({"deviceInfo":{"model":"Ozmira TW4462dn"}})", "[]", "Ozmira TX4460dn",
                 true, codes({"30005"}), kFailure},
        PollCase{"ModelMismatchWithoutToner", R"({"deviceInfo":{"model":"Ozmira TW4462dn"}})", "[]",
                 "Ozmira TX4460dn", false, codes({"30005"}), kEmpty},
        PollCase{"RenamedSeries", R"({"deviceInfo":{"model":"Ozmira TX4850cdn"}})", "[]",
                 "ZRW HT(RV)9160 Series", true, codes({"10000"}), kToner},
        PollCase{"DeviceIdFails", "{}", R"([{"method":"getDeviceId","action":"close","times":-1}])",
                 "Ozmira TX4460dn", true, codes({"30002"}), kFailure},
        PollCase{"TonerQueryFails", "{}", R"([{"method":"getDeviceInfo","action":"close","times":-1}])",
                 "Ozmira TX4460dn", true, codes({"30005"}), kFailure},
        PollCase{"StatusQueryFails", "{}", R"([{"method":"getPrinterStatus","action":"close","times":-1}])",
                 "Ozmira TX4460dn", true, codes({"30006"}), kFailure}),
    [](const ::testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

class StatusPollLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        PrinterContextManager::getInstance()->clearPrinterContexts();
    }
    void TearDown() override {
        PrinterContextManager::getInstance()->clearPrinterContexts();
        useLibusb();
    }
};

TEST_F(StatusPollLinkTest, AnUnreachablePrinterFailsByItsLinkType) {
    const std::string nowhere = freeLoopbackAddress();
    auto* registry = PrinterContextManager::getInstance();
    const auto network =
        registry->addPrinterContext(QString::fromStdString(nowhere), QStringLiteral("net"), false, 0, 0);
    network->setSupportToner(true);
    useUsbStandIn(nowhere);
    // A USB printer is registered with its product name in the place of the address and its
    // identifier in the place of the queue. The identifier is therefore the name it is polled by.
    const auto usb =
        registry->addPrinterContext(QStringLiteral("TX4460dn"), QStringLiteral("3c1a:0503:S1"), true, 7, 1);
    usb->setFoundOnUsb(1);

    ListenPrinterStatus poller;
    EXPECT_EQ(poll(poller, QStringLiteral("net")).codes, codes({"30001"}));
    EXPECT_EQ(network->getTonerInfo(), ListenPrinterStatus::tonerFailureText());
    // The same dead address gives 30001 over the network and 30004 over USB, so the code tells the
    // user which link to look at.
    EXPECT_EQ(poll(poller, QStringLiteral("3c1a:0503:S1")).codes, codes({"30004"}));
    // A name that is not registered is polled through the default context, under its own name.
    const PollResult unknown = poll(poller, QStringLiteral("gone"));
    EXPECT_EQ(unknown.name, QStringLiteral("gone"));
    EXPECT_EQ(unknown.emitted, 1);
}

TEST_F(StatusPollLinkTest, ABusyLinkIsToldApartFromThePrintersCodesAndKeepsTheTonerText) {
    const std::string address = freeLoopbackAddress();
    SimulatorProcess printer(address);
    ASSERT_TRUE(printer.running());
    const auto context = PrinterContextManager::getInstance()->addPrinterContext(
        QString::fromStdString(address), QStringLiteral("queue"), false, 0, 0);
    context->setSupportToner(true);
    context->setTonerInfo(QStringLiteral("before"));
    const auto link = context->getManageConnector();
    // The poll waits for the link no longer than this timeout. A short one keeps the test quick,
    // since the link is held during the whole poll.
    link->setUseLockTimeout(50);
    QString owner;
    // The test takes the link itself before the poll, and owner ties the later release to this
    // acquire. Without a successful acquire the poll would get through and report a normal state.
    ASSERT_EQ(link->acquire(owner), 0);
    ListenPrinterStatus poller;
    const PollResult busy = poll(poller, QStringLiteral("queue"));
    EXPECT_EQ(busy.emitted, 0);
    EXPECT_EQ(busy.busy, 1);
    // A poll that fails at the printer overwrites the toner text. A busy link says nothing about
    // the printer, so the last known text has to survive.
    EXPECT_EQ(context->getTonerInfo(), QStringLiteral("before"));
    link->release(owner, true);
}

TEST_F(StatusPollLinkTest, AUsbPrinterIsPolledThroughTheUsbStandIn) {
    const std::string address = freeLoopbackAddress();
    SimulatorProcess printer(address, {"--raw-port", "9100"});
    ASSERT_TRUE(printer.running());
    useUsbStandIn(address);
    const auto usb = PrinterContextManager::getInstance()->addPrinterContext(
        QStringLiteral("TX4460dn"), QStringLiteral("3c1a:0503:S1"), true, 7, 1);
    usb->setFoundOnUsb(1);
    usb->setModel(QStringLiteral("Ozmira TX4460dn"));
    ListenPrinterStatus poller;
    EXPECT_EQ(poll(poller, QStringLiteral("3c1a:0503:S1")).codes, codes({"10000"}))
        << printer.standardError();
}

TEST_F(StatusPollLinkTest, TheTimerRunsFromTheStartAndFollowsTheWindow) {
    ListenPrinterStatus poller;
    // Listening begins in the constructor, without a call to start. The interval checked next is
    // in milliseconds, so the default is one poll a minute.
    EXPECT_TRUE(poller.isListening());
    EXPECT_EQ(poller.interval(), 60000);
    poller.stopListenPrinterStatus(true);
    EXPECT_FALSE(poller.isListening());
    poller.startListenPrinterStatus(true);
    EXPECT_TRUE(poller.isListening());

    int emitted = 0;
    QObject::connect(&poller, &ListenPrinterStatus::printerStatusChanged, [&] { ++emitted; });
    // Three requests that must stay silent: a refresh with no printer registered, a named printer
    // without the immediate flag, and the immediate flag with an empty list. Immediate polls emit
    // before the call returns, so the count can be read straight away.
    poller.refreshPrinterStatus();
    poller.listenPrinterStatus({QStringLiteral("a")}, false);
    poller.listenPrinterStatus({}, true);
    EXPECT_EQ(emitted, 0) << "an empty registry and a request that is not immediate poll nothing";
}

// States 0 and 8 become 10000 plus the state. A warning must be a single bit, and bit n becomes
// 20001 + n: 16384 is bit 14 and gives 20015. The result 0 means that there is no code, as for
// state 9, for 3 with its two bits set, and for 32768, one bit past the last known one.
TEST(StatusCodeTest, StatesWarningsAndThePrintersOwnLists) {
    EXPECT_EQ(printerStateToCode(0), 10000);
    EXPECT_EQ(printerStateToCode(8), 10008);
    EXPECT_EQ(printerStateToCode(9), 0);
    EXPECT_EQ(printerStateToCode(-1), 0);
    EXPECT_EQ(printerWarningToCode(1), 20001);
    EXPECT_EQ(printerWarningToCode(16384), 20015);
    EXPECT_EQ(printerWarningToCode(3), 0);
    EXPECT_EQ(printerWarningToCode(32768), 0);

    struct Case {
        const char* text;
        bool accepted;
        QStringList codes;
    };
    // A list is a count, a field that is not kept, and then the codes. Quotes and dots are
    // dropped, so "20.005" reads as 20005, and codes are cut to six characters. The text
    // "3,x,20001" is refused because it announces three codes and brings one, while "1,," is
    // accepted because its one code is present, though empty.
    const Case cases[] = {
        {"2,x,20001,123456789", true, codes({"20001", "123456"})},
        {"\"3\",\"y\",\"1\",\"0\",\"20.005\"", true, codes({"1", "0", "20005"})},
        {"3,x,20001", false, {}},
        {"", false, {}},
        {"a,b,c", false, {}},
        {"1,0,10000", true, codes({"10000"})},
        {"1,,", true, codes({""})},
    };
    for (const Case& c : cases) {
        // The parser appends to the list it is given, so the list must start empty for each text.
        // A refused text leaves it untouched.
        QStringList read;
        EXPECT_EQ(readStatusListText(QString::fromLatin1(c.text), read), c.accepted) << c.text;
        EXPECT_EQ(read, c.codes) << c.text;
    }
}

// A printer's list of a million codes: judged whole, and its first codes kept.
TEST(StatusCodeTest, AnEndlessListKeepsItsFirstCodes) {
    const int count = 1000000;
    QString text = QStringLiteral("%1,x").arg(count);
    // An item takes seven characters: the comma, the digit 2 and five padded digits. Reserving
    // them all at once avoids growing a string of seven million characters step by step.
    text.reserve(text.size() + count * 7);
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral(",2%1").arg(i % 100000, 5, 10, QLatin1Char('0'));
    }
    QStringList read;
    ASSERT_TRUE(readStatusListText(text, read));
    // The first code comes from i = 0 and the last kept one from i = 31, which puts the limit at
    // 32 codes.
    ASSERT_EQ(read.size(), kMaxStatusCodes);
    EXPECT_EQ(read.first(), QStringLiteral("200000"));
    EXPECT_EQ(read.last(), QStringLiteral("200031"));
    QStringList few{QStringLiteral("10003")};
    // The third argument limits how many codes are added and does not count those already in the
    // list: one was there, two are added, three remain.
    EXPECT_TRUE(readStatusListText(text, few, 2));
    EXPECT_EQ(few, codes({"10003", "200000", "200001"}));
    // One code short of its count: refused, however long.
    QStringList none;
    // The text begins with "1000000,x,", so the search from index 8 finds the comma after the x,
    // at index 9. The million codes are thus kept behind a count of 1000001. The refusal shows
    // that the count is checked against the whole list and not against the few codes kept.
    EXPECT_FALSE(
        readStatusListText(QStringLiteral("%1,x").arg(count + 1) + text.mid(text.indexOf(',', 8)), none));
    EXPECT_TRUE(none.isEmpty());
}

// A printer that answers its status with thousands of warnings and a custom text of a hundred
// thousand codes: the poll reports one list of the first codes, the state first.
TEST(StatusPollHugeReplyTest, AHugeStatusReplyGivesABoundedList) {
    ensureApplication();
    PrinterContextManager::getInstance()->clearPrinterContexts();
    TemporaryFolder folder;
    const int customCount = 100000;
    std::string custom = std::to_string(customCount) + ",x";
    for (int i = 0; i < customCount; ++i) {
        custom += ",20001";
    }
    // The first codes show which source filled the list. With 5000 warnings the limit is reached
    // before the custom text gets a turn; without warnings the custom codes follow the state
    // directly. Repeated codes are not merged.
    const struct {
        const char* name;
        int warnings;
        QStringList head;
    } cases[] = {
        {"warnings and custom codes", 5000, codes({"10003", "20002", "20002"})},
        {"custom codes alone", 0, codes({"10003", "20001", "20001"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string errors = "[";
        for (int i = 0; i < c.warnings; ++i) {
            errors += i == 0 ? "2" : ",2";
        }
        errors += "]";
        // Both rounds use the same file name. Opening the stream truncates the file, so nothing of
        // the first scenario remains in the second.
        const std::string scenario = folder.path() + "/huge.json";
        std::ofstream(scenario) << R"({"state":{"printerStatus":3,"printerErrors":)" << errors
                                << R"(,"customPrinterError":")" << custom << R"("}})";
        const std::string address = freeLoopbackAddress();
        SimulatorProcess printer(address, {"--scenario", scenario});
        ASSERT_TRUE(printer.running());
        const auto context = PrinterContextManager::getInstance()->addPrinterContext(
            QString::fromStdString(address), QStringLiteral("queue"), false, 0, 0);
        context->setModel(QStringLiteral("Ozmira TX4460dn"));
        ListenPrinterStatus poller;
        const PollResult result = poll(poller, QStringLiteral("queue"));
        EXPECT_EQ(result.emitted, 1);
        ASSERT_EQ(result.codes.size(), kMaxStatusCodes) << printer.standardError();
        EXPECT_EQ(result.codes.mid(0, 3), c.head);
        // The next round registers the same queue name at another address, so the old context has
        // to go first.
        PrinterContextManager::getInstance()->clearPrinterContexts();
    }
}

// A figure of /proc/self/status, in KiB; -1 when it is missing.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the whole field name match, so a longer name that begins with the same
    // letters is passed over.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            // std::stol skips the blanks before the number and stops at the unit, so a rest of "
            // 1234 kB" gives 1234.
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

// A printer that answers the toner query with far more text than any toner state needs, polled
// before one that answers as usual. The agent took a 256 MB reply whole (1.8 GB at its peak) and
// kept any reply its link let through as the printer's toner text.
TEST(StatusPollHugeReplyTest, AnOversizedTonerReplyFailsTheTonerQueryAndThePollGoesOn) {
    ensureApplication();
    auto* registry = PrinterContextManager::getInstance();
    registry->clearPrinterContexts();
    // The two sizes fail at different depths: the first is refused while it is being received, the
    // second arrives and is then found too long to keep. Both must end in the same code and the
    // same toner text.
    const struct {
        const char* name;
        int64_t bytes;
    } cases[] = {
        {"a reply beyond the agent's frames", 256000000},
        {"a reply its frames take, too long a toner text", 200000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fault = R"({"method":"getDeviceInfo","action":"large","times":-1,"bytes":)" +
                                  std::to_string(c.bytes) + "}";
        SimulatorProcess huge(freeLoopbackAddress(), {"--fault", fault});
        SimulatorProcess usual(freeLoopbackAddress());
        ASSERT_TRUE(huge.running() && usual.running());
        // The order counts: the oversized printer is polled first, so a result for the second one
        // proves that the loop went on after the failure.
        QStringList names;
        for (const SimulatorProcess* printer : {&huge, &usual}) {
            const QString name = QString::fromStdString(printer->address());
            const auto context = registry->addPrinterContext(name, name, false, 0, 0);
            context->setModel(QStringLiteral("Ozmira TX4460dn"));
            context->setSupportToner(true);
            names << name;
        }

        ListenPrinterStatus poller;
        QMap<QString, QStringList> reported;
        QObject::connect(
            &poller, &ListenPrinterStatus::printerStatusChanged, &poller,
            [&](const QString& printer, const QStringList& list) { reported[printer] = list; },
            Qt::DirectConnection);
        // The peak of the process's memory starts again from what it holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Taken right after the peak was reset, so the later peak minus this figure is what the
        // poll itself added.
        const long before = statusKiB("VmRSS");
        // The names are polled one after the other in this thread before the call returns, so the
        // map is complete on the next line.
        poller.listenPrinterStatus(names, true);
        const long grown = statusKiB("VmHWM") - before;

        EXPECT_EQ(reported.value(names[0]), codes({"30005"})) << huge.standardError();
        EXPECT_EQ(registry->getPrinterContext(names[0])->getTonerInfo(),
                  ListenPrinterStatus::tonerFailureText());
        EXPECT_EQ(reported.value(names[1]), codes({"10000"})) << usual.standardError();
        EXPECT_TRUE(
            registry->getPrinterContext(names[1])->getTonerInfo().contains(QLatin1String("tonerGroup")));
        // The limit is 65536 KiB. A reply of 256000000 bytes is 250000 KiB, so holding even one
        // copy of it would break the limit.
        EXPECT_LT(grown, 64 * 1024) << "KiB above the memory held before the poll";
        registry->clearPrinterContexts();
    }
}

TEST(StatusPageTest, TheOldFirmwarePageIsReadUnderThePrintersAddress) {
    ensureApplication();
    // The port given to the simulator's web page is among those asked for here, so that it is free
    // on the chosen address.
    const std::string address = freeLoopbackAddress({9202, 9201, 9100, 9310});
    SimulatorProcess printer(address, {"--web-port", "9310"});
    ASSERT_TRUE(printer.running());
    auto* registry = PrinterContextManager::getInstance();
    registry->addPrinterContext(QString::fromStdString(address), QStringLiteral("old"), false, 0, 0);

    ListenPrinterStatus poller;
    // The HTTP read only starts in the call and reports later, so the lambda runs an event loop
    // until the signal arrives. The loop is also the context of the connection, which ends with
    // it; the second read therefore cannot write into the first read's result.
    const auto read = [&](int port) {
        PollResult result;
        QEventLoop loop;
        QObject::connect(&poller, &ListenPrinterStatus::printerStatusChanged, &loop,
                         [&](const QString& name, const QStringList& list) {
                             result.name = name;
                             result.codes = list;
                             ++result.emitted;
                             loop.quit();
                         });
        // Ends the loop after ten seconds without an answer. The result then stays empty and the
        // checks fail instead of the test hanging.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        poller.getPrinterStatusOnHttp(QStringLiteral("old"), port);
        loop.exec();
        return result;
    };
    const PollResult page = read(9310);
    // This way of reading reports under the printer's address, although it was asked for by the
    // queue name. The private channel reports under the name it was given.
    EXPECT_EQ(page.name, QString::fromStdString(address));
    EXPECT_EQ(page.codes, codes({"10000"}));
    // Nothing listens on this port, so the connection is refused and gives the same code as an
    // unreachable network printer.
    const PollResult refused = read(freeLoopbackPort());
    EXPECT_EQ(refused.codes, codes({"30001"}));
    registry->clearPrinterContexts();
}

} // namespace
