#ifndef PRINTERSIM_TESTS_PRINTERLINK_H
#define PRINTERSIM_TESTS_PRINTERLINK_H

#include "SimulatorSettings.h"
#include "TSecurityTransport.h"

#include "DeviceService.h"
#include "FactoryService.h"
#include "LogService.h"
#include "PrintManagementService.h"
#include "PrintService.h"
#include "SecurityService.h"
#include "SystemService.h"
#include "UserService.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TMultiplexedProtocol.h>
#include <thrift/transport/TSocket.h>

#include <array>
#include <memory>
#include <string>

// The client side as the system's programs build it: a TCP socket, the security transport keyed
// with one key, the binary protocol, and the system's synchronous clients on multiplexed
// protocols (or bare, as the TCP print channel uses the print service).
class PrinterLink {
public:
    using Key = std::array<uint8_t, 16>;

    static Key builtinKey();

    // Connects at once; the socket's receive time-out bounds a reply that never comes.
    PrinterLink(const std::string& address, int port, const Key& key, int receiveTimeoutMs = 10000);
    // A second key on the same connection, as the print filter's in-band channels share one stream.
    PrinterLink(const PrinterLink& shared, const Key& key);

    template <class Client>
    std::shared_ptr<Client> client(const std::string& service, int timeoutSeconds = 10) const {
        std::shared_ptr<apache::thrift::protocol::TProtocol> protocol = protocol_;
        if (!service.empty()) {
            protocol = std::make_shared<apache::thrift::protocol::TMultiplexedProtocol>(protocol_, service);
        }
        return std::make_shared<Client>(protocol, timeoutSeconds);
    }

    // Thrift's plain generated client: failures come out as thrown, not as "Timeout or IOError".
    template <class Client> std::shared_ptr<Client> plainClient(const std::string& service) const {
        return std::make_shared<Client>(
            std::make_shared<apache::thrift::protocol::TMultiplexedProtocol>(protocol_, service));
    }

    std::shared_ptr<qv::rpc::UserServerClient> user() const {
        return client<qv::rpc::UserServerClient>("UserService");
    }
    std::shared_ptr<qv::rpc::SecurityServerClient> security() const {
        return client<qv::rpc::SecurityServerClient>("SecurityService");
    }
    std::shared_ptr<qv::rpc::SystemServerClient> system() const {
        return client<qv::rpc::SystemServerClient>("SystemService");
    }
    std::shared_ptr<qv::rpc::DeviceServerClient> device() const {
        return client<qv::rpc::DeviceServerClient>("DeviceService");
    }

    apache::thrift::transport::TSocket& socket() const { return *socket_; }
    void close();

private:
    std::shared_ptr<apache::thrift::transport::TSocket> socket_;
    std::shared_ptr<apache::thrift::transport::TSecurityTransport> transport_;
    std::shared_ptr<apache::thrift::protocol::TBinaryProtocol> protocol_;
};

// The calls of a print job, each returning the printer's result code, as the print filter's
// wrappers make them.
namespace calls {

int32_t login(qv::rpc::UserServerClient& client, const std::string& account, const std::string& password,
              std::string& token);
int32_t logout(qv::rpc::UserServerClient& client, const std::string& token);
// Reads the security settings and unwraps the print key with the built-in key, proving it with
// the check value; non-zero result code, or -1 when the key does not pass.
int32_t printKey(qv::rpc::SecurityServerClient& client, const std::string& token, PrinterLink::Key& key);
int32_t requestPrint(qv::rpc::PrintServerClient& client, const std::string& token, std::string& jobId);
int32_t submit(qv::rpc::PrintServerClient& client, const std::string& token, const std::string& jobId,
               int64_t index, const std::string& block);
int32_t finish(qv::rpc::PrintServerClient& client, const std::string& token, const std::string& jobId,
               const std::string& ticket);
std::string serverVersion(qv::rpc::SystemServerClient& client);
int32_t exportTable(qv::rpc::SystemServerClient& client, const std::string& token,
                    const std::string& dataType, std::string& table);

} // namespace calls

#endif
