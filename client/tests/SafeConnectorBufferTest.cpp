// What a secured link holds between calls: a large message's buffers are given back after it,
// so that one log query's reply is not kept for as long as the registry keeps its connector.
#include "Connector.h"
#include "CountedAllocations.h"
#include "SafeConnector.h"
#include "SharedSettings.h"

#include "PrintService.h"
#include "ProtocolLimits.h"

#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TTransport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TTransport;

// A printer on 127.0.0.1 that answers each frame of its first `connections` connections with the
// same frame.
class EchoingPeer {
public:
    explicit EchoingPeer(int connections = 1) : server_(std::make_shared<TServerSocket>("127.0.0.1", 0)) {
        server_->listen();
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                echo(server_->accept());
            }
        });
    }
    ~EchoingPeer() {
        thread_.join();
        server_->close();
    }
    int port() const { return server_->getPort(); }
    // Waits until the peer has answered `count` frames and let go of them; false after 10 s.
    bool waitForAnswers(int count) const {
        for (int waited = 0; answered_.load() < count; ++waited) {
            if (waited == 1000) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    void echo(const std::shared_ptr<TTransport>& connection) {
        try {
            for (;;) {
                std::string frame;
                uint8_t header[4];
                connection->readAll(header, 4);
                const uint32_t size = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                                      (uint32_t{header[2]} << 8) | header[3];
                frame.assign(reinterpret_cast<const char*>(header), 4);
                frame.resize(4 + size);
                connection->readAll(reinterpret_cast<uint8_t*>(&frame[4]), size);
                connection->write(reinterpret_cast<const uint8_t*>(frame.data()),
                                  static_cast<uint32_t>(frame.size()));
                connection->flush();
                // Its copy goes before the count: the test counts what its own side holds.
                std::string().swap(frame);
                ++answered_;
            }
        } catch (const std::exception&) {
            // The link closed.
        }
    }

    std::atomic<int> answered_{0};
    std::shared_ptr<TServerSocket> server_;
    std::thread thread_;
};

TEST(SafeConnectorBuffer, ALargeExchangeLeavesNoBufferBehindOnTheLink) {
    EchoingPeer printer;
    SafeConnector connector(std::make_shared<SocketConnector>(QStringLiteral("127.0.0.1"), printer.port()),
                            SharedSettings::instance().builtInKeyText());
    QString owner;
    ASSERT_EQ(connector.acquire(owner), 0);
    const std::shared_ptr<TTransport> link = connector.transport();
    // Twice the threshold: the message, its ciphertext in and its plaintext out.
    const std::string message(2 * SafeConnector::kReclaimThreshold, 'm');
    std::string reply(message.size(), '\0');
    const long long before = counted::liveBytes.load();
    link->write(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(message.size()));
    link->flush();
    link->readAll(reinterpret_cast<uint8_t*>(&reply[0]), static_cast<uint32_t>(reply.size()));
    EXPECT_TRUE(reply == message);
    link->readEnd();
    ASSERT_TRUE(printer.waitForAnswers(1));
    EXPECT_LT(counted::liveBytes.load() - before, 1024 * 1024);
    connector.release(owner, true);
}

} // namespace

namespace {

// A print job's block call: its block is written straight into the link's frame buffer, which
// serves every block, on the caller's thread; nothing there takes memory of a block's size once
// the link has carried one block. (The echoed call is no reply: each call fails at its deadline.)
TEST(SafeConnectorBuffer, ABlockCallTakesNoBlockSizedMemoryOnItsCallersThread) {
    EchoingPeer printer(2);
    SafeConnector connector(std::make_shared<SocketConnector>(QStringLiteral("127.0.0.1"), printer.port()),
                            SharedSettings::instance().builtInKeyText());
    constexpr size_t kBlock = 400 * 1024;
    qv::rpc::model::RequestContext request;
    request.submitJobDataArgs.__set_blockData(std::string(kBlock, 'b'));
    request.__isset.submitJobDataArgs = true;
    for (int call = 0; call < 2; ++call) {
        QString owner;
        ASSERT_EQ(connector.acquire(owner), 0);
        qv::rpc::PrintServerClient client(qv::rpc::ProtocolLimits::binaryProtocol(connector.transport()), 1);
        counted::largestOnThisThread = 0;
        qv::rpc::model::ResponseContext reply;
        EXPECT_THROW(client.submitJobData(reply, request), std::runtime_error);
        if (call == 1) {
            EXPECT_LT(counted::largestOnThisThread, kBlock);
        }
        connector.release(owner, true);
    }
}

} // namespace
