// The filter's TCP channels against printers that misbehave at the socket: one that stops reading
// a job's data, one that announces a reply far larger than any the filter needs.
#include "PrintChannels.h"
#include "PrintUtil.h"
#include "UserUtil.h"

#include "DeafPeer.h"

#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TTransport;

const FilterSettings::Key kKey = {0x3a, 0x7e, 0x01, 0xc4, 0x5e, 0x92, 0xe8, 0x0f,
                                  0x66, 0xd1, 0x2c, 0x9a, 0xb7, 0x40, 0xf5, 0x18};
constexpr auto kBound = std::chrono::seconds(20);

// A loopback address on which `listen` succeeds for the printer's fixed port; empty when none does.
template <class Listener>
std::string freeAddressFor(int port, std::unique_ptr<Listener>& listener,
                           const std::function<std::unique_ptr<Listener>(const std::string&, int)>& make) {
    for (int host = 1; host < 250; ++host) {
        const std::string address = "127.0.143." + std::to_string(host);
        listener = make(address, port);
        if (listener) {
            return address;
        }
    }
    return std::string();
}

// A printer's command port that reads the first request, answers with the header of a frame of
// `frameSize` bytes and a block of it, and then keeps the connection open without sending more.
class LargeReplyPrinter {
public:
    static std::unique_ptr<LargeReplyPrinter> listen(const std::string& address, int port,
                                                     uint32_t frameSize) {
        auto server = std::make_shared<TServerSocket>(address, port);
        try {
            server->listen();
        } catch (const std::exception&) {
            return nullptr;
        }
        return std::unique_ptr<LargeReplyPrinter>(new LargeReplyPrinter(std::move(server), frameSize));
    }
    ~LargeReplyPrinter() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
        server_->close();
    }

private:
    LargeReplyPrinter(std::shared_ptr<TServerSocket> server, uint32_t frameSize)
        : server_(std::move(server)) {
        thread_ = std::thread([this, frameSize] {
            try {
                const std::shared_ptr<TTransport> connection = server_->accept();
                uint8_t request[4096];
                connection->read(request, sizeof request);
                uint8_t reply[4 + 16] = {
                    static_cast<uint8_t>(frameSize >> 24), static_cast<uint8_t>(frameSize >> 16),
                    static_cast<uint8_t>(frameSize >> 8), static_cast<uint8_t>(frameSize)};
                connection->write(reply, sizeof reply);
                connection->flush();
                std::unique_lock<std::mutex> hold(lock_);
                ended_.wait(hold, [this] { return done_; });
                connection->close();
            } catch (const std::exception&) {
                // The filter hung up first.
            }
        });
    }

    std::shared_ptr<TServerSocket> server_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
};

// A printer's command port that reads the first request and then sends a reply one byte at a
// time, every 200 ms, for as long as it lives: every read succeeds before its time-out.
class TricklingPrinter {
public:
    static std::unique_ptr<TricklingPrinter> listen(const std::string& address, int port) {
        auto server = std::make_shared<TServerSocket>(address, port);
        try {
            server->listen();
        } catch (const std::exception&) {
            return nullptr;
        }
        return std::unique_ptr<TricklingPrinter>(new TricklingPrinter(std::move(server)));
    }
    ~TricklingPrinter() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
        server_->close();
    }

private:
    explicit TricklingPrinter(std::shared_ptr<TServerSocket> server) : server_(std::move(server)) {
        thread_ = std::thread([this] {
            try {
                const std::shared_ptr<TTransport> connection = server_->accept();
                uint8_t request[4096];
                connection->read(request, sizeof request);
                // The header of a 1 KiB frame, then its body.
                const uint8_t header[4] = {0, 0, 4, 0};
                for (size_t sent = 0;; ++sent) {
                    const uint8_t byte = sent < sizeof header ? header[sent] : 0x55;
                    connection->write(&byte, 1);
                    connection->flush();
                    std::unique_lock<std::mutex> hold(lock_);
                    if (ended_.wait_for(hold, std::chrono::milliseconds(200), [this] { return done_; })) {
                        break;
                    }
                }
                connection->close();
            } catch (const std::exception&) {
                // The filter hung up.
            }
        });
    }

    std::shared_ptr<TServerSocket> server_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
};

// The receive time-out never passes while the printer trickles its reply: the call ended only
// when the printer stopped, since nothing shut the channel at the call's deadline.
TEST(PrintChannels, ACallToATricklingPrinterEndsAtItsDeadline) {
    std::unique_ptr<TricklingPrinter> printer;
    const std::string address = freeAddressFor<TricklingPrinter>(
        PrintChannels::kCommandPort, printer,
        [](const std::string& host, int port) { return TricklingPrinter::listen(host, port); });
    ASSERT_FALSE(address.empty());

    PrintChannels channels(PrintChannels::Kind::Tcp, address, kKey, PrintChannels::kSendTimeoutMs, 2);
    channels.openCommandChannel();
    auto call = std::async(std::launch::async, [&channels] {
        UserUtil user(channels.userClient());
        return user.login("defaultUser", "", "");
    });
    const bool ended = call.wait_for(kBound) == std::future_status::ready;
    printer.reset();
    EXPECT_TRUE(ended) << "the login still waited after 20 s with a deadline of 2 s";
    EXPECT_THROW(call.get(), std::runtime_error);
}

// Without a send time-out, a block to a printer that stopped reading waited for as long as the
// printer kept the connection.
TEST(PrintChannels, ABlockToAPrinterThatStopsReadingFailsAtTheSendTimeout) {
    std::unique_ptr<DeafPeer> printer;
    const std::string address = freeAddressFor<DeafPeer>(
        PrintChannels::kTcpPrintPort, printer, [](const std::string& host, int port) {
            auto peer = std::make_unique<DeafPeer>(host, port);
            return peer->listening() ? std::move(peer) : nullptr;
        });
    ASSERT_FALSE(address.empty());

    PrintChannels channels(PrintChannels::Kind::Tcp, address, kKey, 1000);
    const uint8_t printKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    channels.openPrintChannel(printKey, sizeof printKey);
    auto call = std::async(std::launch::async, [&channels] {
        PrintUtil print(channels.printClient());
        print.submitJobData("token", "1", 0, std::string(16 * 1024 * 1024, 'j'));
    });
    const bool ended = call.wait_for(kBound) == std::future_status::ready;
    // Ends a call that is still blocked, so that the test fails instead of hanging.
    printer->hangUp();
    EXPECT_TRUE(ended) << "the block still waited after 20 s";
    EXPECT_THROW(call.get(), std::runtime_error);
}

// Without the filter's own limit, the header was taken and the call waited for 2 MiB that never
// came; a printer that sent them would have had the filter hold them twice.
TEST(PrintChannels, AReplyFrameAboveTheFiltersLimitFailsAtItsHeader) {
    std::unique_ptr<LargeReplyPrinter> printer;
    const std::string address = freeAddressFor<LargeReplyPrinter>(
        PrintChannels::kCommandPort, printer, [](const std::string& host, int port) {
            return LargeReplyPrinter::listen(host, port, 2 * 1024 * 1024);
        });
    ASSERT_FALSE(address.empty());

    PrintChannels channels(PrintChannels::Kind::Tcp, address, kKey);
    channels.openCommandChannel();
    auto call = std::async(std::launch::async, [&channels] {
        UserUtil user(channels.userClient());
        return user.login("defaultUser", "", "");
    });
    const bool ended = call.wait_for(kBound) == std::future_status::ready;
    // Hangs up on a call that still waits, so that the test fails instead of hanging.
    printer.reset();
    EXPECT_TRUE(ended) << "the login still waited after 20 s";
    EXPECT_THROW(call.get(), std::runtime_error);
}

} // namespace
