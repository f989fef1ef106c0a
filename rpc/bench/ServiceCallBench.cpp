// Latency of one login call on loopback TCP: the system's client (worker thread and deadline,
// multiplexed binary protocol, SM4 security transport) against a stock generated Thrift client on a
// buffered TSocket. Prints the median of each and their ratio, and for scale what starting and
// joining the one thread per call costs on this machine.

#include "BenchFilter.h"
#include "TSecurityTransport.h"
#include "UserService.h"

#include <benchmark/benchmark.h>
#include <thrift/TProcessor.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using apache::thrift::TProcessor;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TTransport;
using Stack = std::function<std::shared_ptr<TTransport>(std::shared_ptr<TTransport>)>;

// Both ends are keyed from these same bytes, because secured() wraps the server's accepted socket
// as well as the client's.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Gathers the protocol's many small writes until flush, so a message does not cost one socket
// write per field.
std::shared_ptr<TTransport> buffered(std::shared_ptr<TTransport> socket) {
    return std::make_shared<apache::thrift::transport::TBufferedTransport>(std::move(socket));
}

std::shared_ptr<TTransport> secured(std::shared_ptr<TTransport> socket) {
    return std::make_shared<apache::thrift::transport::TSecurityTransport>(std::move(socket), kKey,
                                                                           sizeof kKey);
}

// Does almost no work and ignores the request, so the measured time is that of client, protocol
// and transport rather than of a login.
class LoginHandler : public qv::rpc::UserServerIf {
public:
    void login(qv::rpc::model::ResponseContext& response, const qv::rpc::model::RequestContext&) override {
        qv::rpc::model::LoginResponse login;
        login.__set_resultCode(qv::rpc::model::ResultCode::CODE_SUCCESS);
        login.__set_token("0123456789abcdef0123456789abcdef");
        response.__set_loginResponse(login);
    }
    void logout(qv::rpc::model::ResponseContext&, const qv::rpc::model::RequestContext&) override {}
    void changePassword(qv::rpc::model::ResponseContext&, const qv::rpc::model::RequestContext&) override {}
};

// Serves one connection on 127.0.0.1 until the client goes away.
class Server {
public:
    // Port 0 lets the system pick a free port, which getPort() can report once listen() has run.
    // Listening before the thread starts means a client may connect as soon as the constructor
    // returns, even if accept() has not been reached yet.
    Server(std::shared_ptr<TProcessor> processor, Stack stack)
        : listener_(std::make_shared<apache::thrift::transport::TServerSocket>("127.0.0.1", 0)) {
        listener_->listen();
        port_ = listener_->getPort();
        // The processor and stack are captured by value because the thread outlives the
        // constructor's parameters. The captured this stays valid because the destructor joins the
        // thread.
        thread_ = std::thread([this, processor, stack] {
            try {
                auto transport = stack(listener_->accept());
                auto protocol = std::make_shared<TBinaryProtocol>(transport);
                // A client that disconnects usually ends this loop through a transport exception
                // from the read, not through a false result.
                while (processor->process(protocol, protocol, nullptr)) {
                }
            } catch (...) {
                // The client has gone.
            }
        });
    }
    // The order matters: interrupt() wakes a thread still waiting in accept(), interruptChildren()
    // one blocked reading from the accepted socket. Without them join() could wait forever. The
    // listener is closed only after the thread has stopped using it.
    ~Server() {
        listener_->interrupt();
        listener_->interruptChildren();
        thread_.join();
        listener_->close();
    }
    int port() const { return port_; }

private:
    std::shared_ptr<apache::thrift::transport::TServerSocket> listener_;
    int port_ = 0;
    std::thread thread_;
};

// The stack must be the one given to the Server, or the two ends would not understand each other's
// bytes.
std::shared_ptr<TTransport> connect(int port, const Stack& stack) {
    auto transport = stack(std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port));
    transport->open();
    return transport;
}

qv::rpc::model::RequestContext loginRequest() {
    qv::rpc::model::LoginArgs args;
    args.__set_account("defaultUser");
    args.__set_password("");
    qv::rpc::model::RequestContext request;
    request.__set_loginArgs(args);
    return request;
}

// Medians left by the benchmark functions for main() to print; 0 means that the benchmark did not
// run, for instance because the filter excluded it.
double gStockMedianUs = 0;
double gSystemMedianUs = 0;
double gThreadMedianUs = 0;

// Times each call on its own and reports the median besides the mean.
template <class Call> double runTimed(benchmark::State& state, Call&& call) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Manual timing expects seconds, while the samples are kept in microseconds: 0.00025 s is
        // stored as 250. The sample is appended after the clock has been read, so growth of the
        // vector is not measured.
        state.SetIterationTime(elapsed.count());
        micros.push_back(elapsed.count() * 1e6);
    }
    // Only the middle element has to be in its sorted place, so a full sort is not needed. With
    // 5000 samples the index is 2500, the upper of the two middle values. At least one sample is
    // required.
    std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
    const double median = micros[micros.size() / 2];
    state.counters["median_us"] = median;
    return median;
}

void BM_StockLoginOverTSocket(benchmark::State& state) {
    auto handler = std::make_shared<LoginHandler>();
    Server server(std::make_shared<qv::rpc::UserServerProcessor>(handler), buffered);
    auto transport = connect(server.port(), buffered);
    qv::rpc::gen::UserServerClient client(std::make_shared<TBinaryProtocol>(transport));
    const auto request = loginRequest();
    qv::rpc::model::ResponseContext response;
    // Connection and request are set up once beforehand, so each sample covers just the call on an
    // open connection.
    gStockMedianUs = runTimed(state, [&] { client.login(response, request); });
    // Closing first lets the server's thread see the end of the connection before the Server is
    // destroyed and joins it.
    transport->close();
}

void BM_SystemLoginOverSm4(benchmark::State& state) {
    auto handler = std::make_shared<LoginHandler>();
    auto processor = std::make_shared<apache::thrift::TMultiplexedProcessor>();
    // This name must equal the one given to TMultiplexedProtocol below: the client sends
    // "UserService:login", and the processor uses the part before the colon to find the service.
    processor->registerProcessor("UserService", std::make_shared<qv::rpc::UserServerProcessor>(handler));
    Server server(processor, secured);
    auto transport = connect(server.port(), secured);
    qv::rpc::UserServerClient client(std::make_shared<apache::thrift::protocol::TMultiplexedProtocol>(
        std::make_shared<TBinaryProtocol>(transport), "UserService"));
    const auto request = loginRequest();
    qv::rpc::model::ResponseContext response;
    gSystemMedianUs = runTimed(state, [&] { client.login(response, request); });
    transport->close();
}

void BM_ThreadStartAndJoin(benchmark::State& state) {
    gThreadMedianUs = runTimed(state, [] { std::thread([] {}).join(); });
}

// UseManualTime makes the library report the times set in runTimed() instead of its own loop
// timing.
BENCHMARK(BM_StockLoginOverTSocket)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemLoginOverSm4)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreadStartAndJoin)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // A command line it cannot use, a filter that selects nothing included.
    if (const int status = initializeBenchmarks(&argc, argv); status >= 0) {
        return status;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both medians are needed for the ratio, and the test also prevents division by zero. Medians
    // of 200 and 500 us give 2.50. The goal is only printed; the exit status does not depend on
    // it.
    if (gStockMedianUs > 0 && gSystemMedianUs > 0) {
        std::printf("median login latency: stock %.1f us, system over SM4 %.1f us, ratio %.2f (goal <= 3); "
                    "one thread start and join: %.1f us\n",
                    gStockMedianUs, gSystemMedianUs, gSystemMedianUs / gStockMedianUs, gThreadMedianUs);
    }
    return 0;
}
