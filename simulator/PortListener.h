#ifndef PRINTERSIM_PORTLISTENER_H
#define PRINTERSIM_PORTLISTENER_H

#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One listening port: accepts connections and serves each on a thread of its own until stop(),
// which ends the accept loop, interrupts every connection's blocking reads and joins all threads.
class PortListener {
public:
    using Serve = std::function<void(std::shared_ptr<apache::thrift::transport::TSocket>)>;

    PortListener(std::string address, int port, Serve serve);
    ~PortListener();
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

    // Binds and listens; throws ListenError naming the address and port when it cannot.
    void listen();
    // Starts accepting; call after listen().
    void start();
    void stop();

    int port() const { return port_; }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    void reapFinished();

    std::string address_;
    int port_;
    Serve serve_;
    std::shared_ptr<apache::thrift::transport::TServerSocket> server_;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::list<Worker> workers_;
    std::atomic<bool> stopping_{false};
};

#endif
