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

// A printer's command port that reads the first request and answers it with `reply`, then keeps
// the connection open until the object goes. `ended(delay)` waits up to delay (for ever when
// negative) and tells whether the printer is going.
class ScriptedPrinter {
public:
    using Ended = std::function<bool(std::chrono::milliseconds)>;
    using Reply = std::function<void(TTransport&, const Ended&)>;

    static std::unique_ptr<ScriptedPrinter> listen(const std::string& address, int port, Reply reply) {
        auto server = std::make_shared<TServerSocket>(address, port);
        try {
            server->listen();
        } catch (const std::exception&) {
            return nullptr;
        }
        return std::unique_ptr<ScriptedPrinter>(new ScriptedPrinter(std::move(server), std::move(reply)));
    }
    ~ScriptedPrinter() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
        server_->close();
    }

private:
    ScriptedPrinter(std::shared_ptr<TServerSocket> server, Reply reply) : server_(std::move(server)) {
        thread_ = std::thread([this, reply = std::move(reply)] {
            try {
                const std::shared_ptr<TTransport> connection = server_->accept();
                uint8_t request[4096];
                connection->read(request, sizeof request);
                reply(*connection, [this](std::chrono::milliseconds delay) {
                    std::unique_lock<std::mutex> hold(lock_);
                    if (delay.count() < 0) {
                        ended_.wait(hold, [this] { return done_; });
                        return true;
                    }
                    return ended_.wait_for(hold, delay, [this] { return done_; });
                });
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

// Answers with the header of a frame of frameSize bytes and a block of it, then sends nothing more.
std::unique_ptr<ScriptedPrinter> largeReplyPrinter(const std::string& address, int port, uint32_t frameSize) {
    return ScriptedPrinter::listen(
        address, port, [frameSize](TTransport& connection, const ScriptedPrinter::Ended& ended) {
            uint8_t reply[4 + 16] = {static_cast<uint8_t>(frameSize >> 24),
                                     static_cast<uint8_t>(frameSize >> 16),
                                     static_cast<uint8_t>(frameSize >> 8), static_cast<uint8_t>(frameSize)};
            connection.write(reply, sizeof reply);
            connection.flush();
            ended(std::chrono::milliseconds(-1));
        });
}

// Sends a reply one byte at a time, every 200 ms, for as long as it lives: every read succeeds
// before its time-out.
std::unique_ptr<ScriptedPrinter> tricklingPrinter(const std::string& address, int port) {
    return ScriptedPrinter::listen(address, port,
                                   [](TTransport& connection, const ScriptedPrinter::Ended& ended) {
                                       // The header of a 1 KiB frame, then its body.
                                       const uint8_t header[4] = {0, 0, 4, 0};
                                       for (size_t sent = 0;; ++sent) {
                                           const uint8_t byte = sent < sizeof header ? header[sent] : 0x55;
                                           connection.write(&byte, 1);
                                           connection.flush();
                                           if (ended(std::chrono::milliseconds(200))) {
                                               return;
                                           }
                                       }
                                   });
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

    PrintChannels channels(PrintChannels::Kind::Tcp, address, kKey,
                           std::make_shared<ClientFactory>(PrintChannels::kCallTimeoutSeconds, nullptr, nullptr), 1000);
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

// A login to a printer that misbehaves in its reply fails, and in time.
// - A reply frame above the filter's limit: without the limit, the header was taken and the call
//   waited for 2 MiB that never came; a printer that sent them would have had the filter hold them
//   twice.
// - A reply trickled a byte at a time: the receive time-out never passes, and the call ended only
//   when the printer stopped, since nothing shut the channel at the call's deadline (2 s here).
TEST(PrintChannels, ALoginToAMisbehavingPrinterFailsInTime) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ScriptedPrinter>(const std::string&, int)> printer;
        // Shorter than the bound only where the deadline is what ends the call.
        int callTimeoutSeconds;
    };
    const Case cases[] = {
        {"reply frame of 2 MiB",
         [](const std::string& host, int port) { return largeReplyPrinter(host, port, 2 * 1024 * 1024); },
         PrintChannels::kCallTimeoutSeconds},
        {"trickled reply", tricklingPrinter, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptedPrinter> printer;
        const std::string address =
            freeAddressFor<ScriptedPrinter>(PrintChannels::kCommandPort, printer, c.printer);
        ASSERT_FALSE(address.empty());

        PrintChannels channels(PrintChannels::Kind::Tcp, address, kKey,
                               std::make_shared<ClientFactory>(c.callTimeoutSeconds, nullptr, nullptr));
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
}

} // namespace
