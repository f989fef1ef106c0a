// The C++ services against an independent implementation: Debian's python3-thrift with code
// generated from the same IDL, over plain TCP with the binary and multiplexed protocols.

#include "ServiceMethodTable.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace rpc {
namespace test {
namespace {

// Runs the peer script in the given mode; its output is read line by line.
class PythonPeer {
public:
    explicit PythonPeer(const std::string& arguments)
        : pipe_(popen((std::string(QV_PYTHON3) + " " + QV_SERVICE_PEER + " " + arguments + " 2>&1").c_str(),
                      "r")) {}
    ~PythonPeer() {
        if (pipe_ != nullptr) {
            finish();
        }
    }
    PythonPeer(const PythonPeer&) = delete;
    PythonPeer& operator=(const PythonPeer&) = delete;

    bool started() const { return pipe_ != nullptr; }

    // The next line of output without its line end, or false at its end.
    bool readLine(std::string& line) {
        char buffer[512];
        if (fgets(buffer, sizeof buffer, pipe_) == nullptr) {
            return false;
        }
        line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        output_ += line + "\n";
        return true;
    }

    // Reads the rest of the output and returns the exit status.
    int finish() {
        std::string line;
        while (readLine(line)) {
        }
        const int status = pclose(pipe_);
        pipe_ = nullptr;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& output() const { return output_; }

private:
    FILE* pipe_;
    std::string output_;
};

TEST(ServiceInterop, APythonClientCallsEveryMethodOfTheCppProcessors) {
    auto events = std::make_shared<RecordingEventHandler>();
    LoopbackServer server(allServicesProcessor(events), bufferedStack);

    PythonPeer peer(std::string("client ") + QV_RPC_GEN_PY_DIR + " " + std::to_string(server.port()));
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.finish(), 0) << peer.output();
    EXPECT_NE(peer.output().find("47 calls"), std::string::npos) << peer.output();

    std::vector<std::string> served;
    for (const std::string& event : events->waitForEvents(6 * serviceMethods().size())) {
        if (event.rfind("postWrite ", 0) == 0) {
            served.push_back(event.substr(event.find(' ') + 1));
        }
    }
    std::vector<std::string> expected;
    for (const ServiceMethod& row : serviceMethods()) {
        expected.push_back(std::string(row.service) + "." + row.method);
    }
    EXPECT_EQ(served, expected);
}

TEST(ServiceInterop, TheCppClientsCallEveryMethodOfAPythonServer) {
    PythonPeer peer(std::string("server ") + QV_RPC_GEN_PY_DIR);
    ASSERT_TRUE(peer.started());
    std::string line;
    ASSERT_TRUE(peer.readLine(line)) << peer.output();
    ASSERT_EQ(line.rfind("port ", 0), 0u) << peer.output();
    const int port = std::stoi(line.substr(5));
    {
        const ClientConnection connection = connectTo(port, bufferedStack);
        for (const ServiceMethod& row : serviceMethods()) {
            SCOPED_TRACE(std::string(row.multiplexedName) + ":" + row.method);
            model::RequestContext request;
            row.markRequest(request);
            model::ResponseContext response;
            row.call(connection.multiplexed(row.multiplexedName), response, request);
            const auto fields = fieldsOf(response);
            ASSERT_EQ(idsOf(fields), std::vector<int16_t>{row.fieldId});
            EXPECT_EQ(fields[0].resultCode, kEchoBase + row.fieldId);
            EXPECT_EQ(fields[0].text, std::string(row.service) + "." + row.method);
        }
        connection.transport->close();
    }
    EXPECT_EQ(peer.finish(), 0) << peer.output();
    EXPECT_NE(peer.output().find("47 calls served"), std::string::npos) << peer.output();
}

} // namespace
} // namespace test
} // namespace rpc
} // namespace qv
