// The wrappers made per call, as Setwright's and Quintrel's calls make them, over one connector
// that stays open between calls (the USB stand-in, threaded and direct) or connects per call
// (TCP), against a printer that damages one reply. Every call returns its own answer or fails; a
// wrong password is never taken for a right one, and the calls after the damaged one get their
// own answers.

#include "ClientTestSupport.h"

#include "SafeConnector.h"
#include "SharedSettings.h"
#include "UserClient.h"
#include "Utils.h"

#include "SimulatorProcess.h"
#include "UsbStandInDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qv::rpc::model;

constexpr const char* kRightPassword = "";
constexpr const char* kWrongPassword = "not the password";

std::string builtInKeyHex() {
    return hexStringToBytes(SharedSettings::instance().builtInKeyText()).toHex().toStdString();
}

enum class LinkKind { Tcp, UsbThreaded, UsbDirect };

const char* linkName(LinkKind kind) {
    switch (kind) {
    case LinkKind::Tcp:
        return "Tcp";
    case LinkKind::UsbThreaded:
        return "UsbThreaded";
    case LinkKind::UsbDirect:
        return "UsbDirect";
    }
    return "";
}

// printer-sim with the given fault rules, and the secured connector of one link kind to it.
class FaultyPrinter {
public:
    FaultyPrinter(LinkKind kind, const std::vector<std::string>& faults) {
        const std::string address = freeLoopbackAddress({9202, 9201});
        const int rawPort = freeLoopbackPort();
        std::vector<std::string> arguments = {"--builtin-key", builtInKeyHex(), "--raw-port",
                                              std::to_string(rawPort)};
        for (const std::string& fault : faults) {
            arguments.push_back("--fault");
            arguments.push_back(fault);
        }
        printer_ = std::make_unique<SimulatorProcess>(address, arguments);
        const QString key = SharedSettings::instance().builtInKeyText();
        if (kind == LinkKind::Tcp) {
            connector_ = std::make_shared<SafeConnector>(
                std::make_shared<SocketConnector>(QString::fromStdString(printer_->address()), 9202), key);
        } else {
            const bool direct = kind == LinkKind::UsbDirect;
            connector_ = std::make_shared<SafeConnector>(
                std::make_shared<UsbConnector>(
                    std::make_shared<UsbStandInDevice>(printer_->address(), rawPort, direct)),
                key);
        }
    }

    bool running() const { return printer_->running(); }
    std::string standardError() const { return printer_->standardError(); }
    const std::shared_ptr<Connector>& connector() const { return connector_; }

private:
    std::unique_ptr<SimulatorProcess> printer_;
    std::shared_ptr<Connector> connector_;
};

struct LoginOutcome {
    int result = 0;
    int resultCode = 0;
    std::string token;
};

// One login through a wrapper made for it.
LoginOutcome login(const std::shared_ptr<Connector>& connector, const char* password,
                   int deadlineSeconds = 10) {
    UserClient user(connector, deadlineSeconds);
    LoginArgs args;
    args.__set_account("defaultUser");
    args.__set_password(password);
    LoginResponse response;
    LoginOutcome outcome;
    outcome.result = user.login(args, response);
    if (outcome.result == 0) {
        outcome.resultCode = response.resultCode;
        outcome.token = response.token;
    }
    return outcome;
}

class WrapperReplyFaultTest : public ::testing::TestWithParam<LinkKind> {};

// A fault of the printer, and the deadline of the call it meets.
struct FaultCase {
    const char* what;
    std::string fault;
    int deadlineSeconds;
};

// The fault damages the second login's reply.
TEST_P(WrapperReplyFaultTest, EveryCallReadsItsOwnAnswerAfterADamagedReply) {
    const std::vector<FaultCase> cases = {
        {"a repeated reply", R"({"method":"login","action":"twice","after":1})", 10},
        {"two replies in one frame", R"({"method":"login","action":"packed","after":1})", 10},
        {"stray bytes after a reply", R"({"method":"login","action":"stray","after":1})", 10},
        {"a reply after the deadline", R"({"method":"login","action":"stall","seconds":2,"after":1})", 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FaultyPrinter printer(GetParam(), {c.fault});
        ASSERT_TRUE(printer.running());
        std::set<std::string> tokens;

        const LoginOutcome first = login(printer.connector(), kRightPassword);
        ASSERT_EQ(first.result, 0) << printer.standardError();
        ASSERT_EQ(first.resultCode, 0);
        tokens.insert(first.token);

        // The damaged call: its own answer, or a failure.
        const LoginOutcome damaged = login(printer.connector(), kRightPassword, c.deadlineSeconds);
        if (damaged.result == 0) {
            EXPECT_EQ(damaged.resultCode, 0);
            EXPECT_TRUE(tokens.insert(damaged.token).second) << "an earlier call's token";
        } else {
            EXPECT_EQ(damaged.result, -1);
        }

        const LoginOutcome wrong = login(printer.connector(), kWrongPassword);
        ASSERT_EQ(wrong.result, 0);
        EXPECT_EQ(wrong.resultCode, ResultCode::CODE_USER_WRONG) << "the wrong password was accepted";
        EXPECT_TRUE(wrong.token.empty());

        for (int i = 0; i < 2; ++i) {
            const LoginOutcome later = login(printer.connector(), kRightPassword);
            EXPECT_EQ(later.result, 0);
            EXPECT_EQ(later.resultCode, 0);
            EXPECT_TRUE(tokens.insert(later.token).second) << "an earlier call's token";
        }
    }
}

// Four threads share the connector, each alternating the right and the wrong password; one reply
// comes twice. A call answered with another call's reply shows as a wrong verdict.
TEST_P(WrapperReplyFaultTest, ThreadsSharingTheLinkNeverGetAnotherCallsAnswer) {
    const FaultyPrinter printer(GetParam(), {R"({"method":"login","action":"twice","after":20})"});
    ASSERT_TRUE(printer.running());
    constexpr int kThreads = 4;
    constexpr int kCalls = 50;
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const bool right = (i + t) % 2 == 0;
                const LoginOutcome outcome =
                    login(printer.connector(), right ? kRightPassword : kWrongPassword);
                if (outcome.result != 0) {
                    continue;
                }
                ++answered;
                const bool accepted = outcome.resultCode == 0;
                if (accepted != right) {
                    ++wrongAnswers;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongAnswers, 0);
    // Only the repeated reply's neighbours may fail.
    EXPECT_GE(answered, kThreads * kCalls - 4);
}

// A printer that takes the request and stalls 20 s, or one that trickles its reply a byte every
// 200 ms so that no single read waits long: the call returns near its deadline, which counts for
// the whole call, and the next call on the connector gets its own answer.
TEST_P(WrapperReplyFaultTest, CallThatThePrinterHoldsEndsNearItsDeadline) {
    const std::vector<FaultCase> cases = {
        {"a stall", R"({"method":"login","action":"stall","seconds":20})", 3},
        {"a trickled reply", R"({"method":"login","action":"trickle","seconds":0.2})", 2},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FaultyPrinter printer(GetParam(), {c.fault});
        ASSERT_TRUE(printer.running());
        const auto start = std::chrono::steady_clock::now();
        const LoginOutcome held = login(printer.connector(), kRightPassword, c.deadlineSeconds);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(held.result, -1);
        EXPECT_LT(took, std::chrono::seconds(c.deadlineSeconds + 8));
        EXPECT_FALSE(printer.connector()->isOpen());

        const LoginOutcome next = login(printer.connector(), kRightPassword);
        EXPECT_EQ(next.result, 0);
        EXPECT_EQ(next.resultCode, 0);
    }
}

// printer-sim behind a USB device whose transfers ignore their cancel, as libusb's bulk transfers
// do on some devices: once held, the next transfer that brings bytes takes kHeldRead whatever is
// done to it.
class CancelDeafDevice : public apache::thrift::transport::UsbDevice {
public:
    static constexpr std::chrono::seconds kHeldRead{22};

    CancelDeafDevice(const std::string& host, int port, bool nonblocking)
        : UsbDevice(nonblocking, UsbStandInDevice::kBlockSize, UsbStandInDevice::kBlockSize),
          inner_(host, port, nonblocking) {}

    int open() override { return inner_.open(); }
    int close() override { return inner_.close(); }
    bool isOpen() const override { return inner_.isOpen(); }
    int flush() override { return inner_.flush(); }
    // The transfer that brings the held reply keeps it for kHeldRead and then loses it.
    int64_t read(uint8_t* buf, uint32_t len) override {
        const int64_t n = inner_.read(buf, len);
        if (n > 0 && held_.exchange(false)) {
            std::this_thread::sleep_for(kHeldRead);
            return 0;
        }
        return n;
    }
    int64_t write(const uint8_t* buf, uint32_t len) override { return inner_.write(buf, len); }
    bool waitReadable(int timeoutMs) override { return inner_.waitReadable(timeoutMs); }
    void discardInput() override { inner_.discardInput(); }
    void cancelIo() override {}
    void cancelIo(unsigned long) override {}

    void holdNextRead() { held_ = true; }

private:
    UsbStandInDevice inner_;
    std::atomic<bool> held_{false};
};

// A call on a link kept open by an earlier call, whose transfer outlives its deadline and ignores
// the shutdown: the caller returns within its deadline and the worker's documented wait, and the
// connector serves the next call once the transfer has ended.
TEST(WrapperReplyFault, TransferDeafToItsCancelHoldsTheCallerNoLongerThanTheWorkerWait) {
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "threaded");
        const std::string address = freeLoopbackAddress({9202, 9201});
        const int rawPort = freeLoopbackPort();
        const SimulatorProcess printer(
            address, {"--builtin-key", builtInKeyHex(), "--raw-port", std::to_string(rawPort)});
        ASSERT_TRUE(printer.running());
        const auto device = std::make_shared<CancelDeafDevice>(printer.address(), rawPort, direct);
        const auto connector = std::make_shared<SafeConnector>(std::make_shared<UsbConnector>(device),
                                                               SharedSettings::instance().builtInKeyText());
        ASSERT_EQ(login(connector, kRightPassword).result, 0);
        ASSERT_TRUE(connector->isOpen());

        constexpr int kDeadlineSeconds = 3;
        device->holdNextRead();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(login(connector, kRightPassword, kDeadlineSeconds).result, -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kDeadlineSeconds) +
                                                                qv::rpc::SyncServiceClient::kWorkerEndWait +
                                                                std::chrono::seconds(4));

        connector->setUseLockTimeout(30000);
        const LoginOutcome next = login(connector, kWrongPassword);
        EXPECT_EQ(next.result, 0);
        EXPECT_NE(next.resultCode, 0);
        EXPECT_TRUE(next.token.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Links, WrapperReplyFaultTest,
                         ::testing::Values(LinkKind::Tcp, LinkKind::UsbThreaded, LinkKind::UsbDirect),
                         [](const ::testing::TestParamInfo<LinkKind>& info) { return linkName(info.param); });

} // namespace
