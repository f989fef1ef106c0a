#ifndef VARNOCK_TSERVERNONBLOCKINGUSBSOCKET_H
#define VARNOCK_TSERVERNONBLOCKINGUSBSOCKET_H

#include <thrift/transport/TServerTransport.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace apache {
namespace thrift {
namespace transport {

class TNonblockingUsbSocket;

// Server transport for the device side of a USB link: each accept opens the device file (or the
// pair of files) as a fresh socket, one client at a time; the next accept waits until the
// previous client has been closed.
class TServerNonblockingUsbSocket : public TServerTransport {
public:
    using PreOpenCallback = std::function<void(const std::vector<std::string>&)>;

    TServerNonblockingUsbSocket(const std::string& path, bool nonblocking, uint32_t maxRead,
                                uint32_t maxWrite);
    TServerNonblockingUsbSocket(const std::string& readPath, const std::string& writePath, bool nonblocking,
                                uint32_t maxRead, uint32_t maxWrite);
    ~TServerNonblockingUsbSocket() override;

    // Told the device paths just before each open.
    void setPreOpenCallback(PreOpenCallback callback);

    void listen() override;
    // Safe to call from another thread while accept waits.
    void interrupt() override;
    void interruptChildren() override;
    THRIFT_SOCKET getSocketFD() override;
    void close() override;

protected:
    std::shared_ptr<TTransport> acceptImpl() override;

private:
    std::shared_ptr<TNonblockingUsbSocket> currentClient();
    void setCurrentClient(std::shared_ptr<TNonblockingUsbSocket> client);
    [[noreturn]] void throwClosed() const;

    int socketFd_ = -1;
    std::string path_;
    std::string readPath_;
    std::string writePath_;
    bool nonblocking_;
    std::mutex clientMutex_;
    std::shared_ptr<TNonblockingUsbSocket> currentClient_;
    uint32_t maxRead_;
    uint32_t maxWrite_;
    std::atomic<bool> interrupted_{false};
    std::mutex callbackMutex_;
    PreOpenCallback preOpenCallback_;
};

} // namespace transport
} // namespace thrift
} // namespace apache

#endif
