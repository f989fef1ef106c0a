#ifndef QMVMON_TESTS_LOOPBACKPRINTER_H
#define QMVMON_TESTS_LOOPBACKPRINTER_H

#include <thrift/TProcessor.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/server/TServerFramework.h>
#include <thrift/server/TSimpleServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

// A printer's RPC server on 127.0.0.1 (a port the system picks), serving one multiplexed service
// with the given processor, so that the wrappers talk to a real generated processor over TCP.
class LoopbackPrinter {
public:
    LoopbackPrinter(const std::string& serviceName, std::shared_ptr<apache::thrift::TProcessor> processor)
        : serviceName_(serviceName) {
        using namespace apache::thrift;
        auto multiplexed = std::make_shared<TMultiplexedProcessor>();
        multiplexed->registerProcessor(serviceName, processor);
        socket_ = std::make_shared<transport::TServerSocket>("127.0.0.1", 0);
        server_ = std::make_shared<server::TSimpleServer>(
            multiplexed, socket_, std::make_shared<transport::TBufferedTransportFactory>(),
            std::make_shared<protocol::TBinaryProtocolFactory>());
        auto ready = std::make_shared<std::promise<void>>();
        server_->setServerEventHandler(std::make_shared<ReadySignal>(ready));
        std::future<void> serving = ready->get_future();
        thread_ = std::thread([this] { server_->serve(); });
        serving.wait();
    }

    ~LoopbackPrinter() { stop(); }

    // Ends serving and drops the connections: later calls fail as with a printer that went away.
    void stop() {
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    // A connected protocol for the service's client.
    std::shared_ptr<apache::thrift::protocol::TProtocol> connect() {
        using namespace apache::thrift;
        auto socket = std::make_shared<transport::TSocket>("127.0.0.1", socket_->getPort());
        socket->setRecvTimeout(10000);
        transport_ = std::make_shared<transport::TBufferedTransport>(socket);
        transport_->open();
        auto binary = std::make_shared<protocol::TBinaryProtocol>(transport_);
        return std::make_shared<protocol::TMultiplexedProtocol>(binary, serviceName_);
    }

private:
    class ReadySignal : public apache::thrift::server::TServerEventHandler {
    public:
        explicit ReadySignal(std::shared_ptr<std::promise<void>> ready) : ready_(std::move(ready)) {}
        void preServe() override { ready_->set_value(); }

    private:
        std::shared_ptr<std::promise<void>> ready_;
    };

    std::string serviceName_;
    std::shared_ptr<apache::thrift::transport::TServerSocket> socket_;
    std::shared_ptr<apache::thrift::server::TSimpleServer> server_;
    std::shared_ptr<apache::thrift::transport::TTransport> transport_;
    std::thread thread_;
};

#endif
