#ifndef VARNOCK_TESTS_USBTESTSUPPORT_H
#define VARNOCK_TESTS_USBTESTSUPPORT_H

#include "TemporaryFolder.h"

#include <thrift/transport/TTransportException.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace usbtest {

using Bytes = std::vector<uint8_t>;
using apache::thrift::transport::TTransportException;

// Bytes that show both order and position: a stream cut, repeated or reordered anywhere differs.
inline Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// Polls until the condition holds; false when it still does not after the limit.
template <class Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

template <class F>
void expectTransportError(F&& call, TTransportException::TTransportExceptionType type,
                          const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception; expected \"" << message << "\"";
    } catch (const TTransportException& e) {
        EXPECT_EQ(e.getType(), type) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// A private folder for FIFOs standing in for USB printer device files; removed with its content.
using TempDir = TemporaryFolder;

// How many descriptors this process holds: shows a leak after a failed open.
inline size_t openDescriptorCount() {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
         it != std::filesystem::directory_iterator(); ++it) {
        ++n;
    }
    return n;
}

} // namespace usbtest

#endif
