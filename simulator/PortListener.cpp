/*
 * Runs the life of one listening socket: bind, accept on a background thread, serve connections on
 * threads of their own, and wind them all down. listen() has to succeed before start(). The accept
 * loop and stop() share stopping_ and the list of workers, which mutex_ guards.
 */
#include "PortListener.h"

#include "Diagnostics.h"
#include "ListenError.h"

#include <thrift/transport/TTransportException.h>

using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

PortListener::PortListener(std::string address, int port, Serve serve)
    : address_(std::move(address)), port_(port), serve_(std::move(serve)) {}

PortListener::~PortListener() {
    stop();
}

void PortListener::listen() {
    server_ = std::make_shared<TServerSocket>(address_, port_);
    // A port that is taken must fail at once, not after retries.
    server_->setRetryLimit(0);
    try {
        server_->listen();
    } catch (const TTransportException& e) {
        // An empty server_ tells stop() that nothing is listening.
        server_.reset();
        throw ListenError("cannot listen on " + address_ + ":" + std::to_string(port_) + ": " + e.what());
    }
}

void PortListener::start() {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void PortListener::acceptLoop() {
    while (!stopping_) {
        std::shared_ptr<TSocket> socket;
        try {
            socket = std::dynamic_pointer_cast<TSocket>(server_->accept());
        } catch (const TTransportException& e) {
            // stop() wakes the blocked accept() through interrupt(), which surfaces here as
            // INTERRUPTED. Other failures are logged and accepting goes on.
            if (stopping_ || e.getType() == TTransportException::INTERRUPTED) {
                break;
            }
            Diagnostics::line("accept on port " + std::to_string(port_) + " failed: " + e.what());
            continue;
        }
        if (!socket) {
            continue;
        }
        // Called before the lock below is taken, because reapFinished() locks the same
        // non-recursive mutex.
        reapFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.push_back({std::thread([this, socket, done] {
                                try {
                                    serve_(socket);
                                } catch (const std::exception& e) {
                                    Diagnostics::line("connection on port " + std::to_string(port_) +
                                                      " ended: " + e.what());
                                }
                                *done = true;
                            }),
                            done});
    }
}

// A worker sets done as its last step, so join() waits at most for that thread to exit and a live
// connection does not hold up accepting.
void PortListener::reapFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void PortListener::stop() {
    // Nothing is listening, or an earlier stop() has done the work, as when the destructor follows
    // an explicit stop().
    if (!server_) {
        return;
    }
    stopping_ = true;
    server_->interrupt();
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // The accept thread has ended by now, so no connection can be added after the open ones are
    // interrupted, and the worker list is final.
    server_->interruptChildren();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) {
        worker.thread.join();
    }
    server_->close();
    server_.reset();
}
