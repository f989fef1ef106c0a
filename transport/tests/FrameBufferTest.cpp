// What the security transports allocate for the frames they read: a frame above the limit a
// program sets fails before its body is allocated, and a large frame's buffers are given back
// once its message has been read.
#include "TNonblockingSecurityTransport.h"
#include "TSecurityTransport.h"

#include "CountedAllocations.h"
#include "FrameTestData.h"

#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

using apache::thrift::TConfiguration;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TNonblockingSecurityTransport;
using apache::thrift::transport::TSecurityTransport;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using namespace frametest;

constexpr uint32_t kLimit = 1024 * 1024;
constexpr std::size_t kSmall = 64 * 1024;

std::shared_ptr<TMemoryBuffer> wireHolding(const std::string& bytes) {
    // The buffer's own message limit is raised so that the frame rules alone decide.
    auto wire = std::make_shared<TMemoryBuffer>(std::make_shared<TConfiguration>(0x7FFFFFFF));
    wire->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    return wire;
}

struct Kind {
    const char* name;
    std::function<std::shared_ptr<TSecurityTransport>(std::shared_ptr<TTransport>, uint32_t reclaim)> make;
};

const Kind kKinds[] = {
    {"blocking",
     [](auto inner, uint32_t reclaim) {
         return std::make_shared<TSecurityTransport>(inner, kKey, sizeof kKey, 1024, reclaim);
     }},
    {"non-blocking",
     [](auto inner, uint32_t reclaim) {
         return std::make_shared<TNonblockingSecurityTransport>(inner, kKey, sizeof kKey, true, 1024,
                                                                reclaim);
     }},
};

TEST(FrameBuffer, AFrameOverTheSetLimitFailsAtItsHeader) {
    // The largest message whose frame stays within the limit: one padding block fills it.
    const std::string atLimit = pattern(kLimit - 16, 7);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        {
            auto reader = kind.make(wireHolding(frame(atLimit)), UINT32_MAX);
            reader->setMaxFrameSize(kLimit);
            std::string got(atLimit.size(), '\0');
            reader->readAll(reinterpret_cast<uint8_t*>(&got[0]), static_cast<uint32_t>(got.size()));
            EXPECT_TRUE(got == atLimit);
        }
        // One block more, and a frame of the class's own cap (its body never sent).
        for (const uint32_t size : {kLimit + 16, 8u * 1024 * 1024, 0x10000000u}) {
            SCOPED_TRACE(size);
            auto reader = kind.make(wireHolding(header(size) + std::string(64, 'x')), UINT32_MAX);
            reader->setMaxFrameSize(kLimit);
            counted::largestAllocation = 0;
            uint8_t byte = 0;
            expectTransportError([&] { reader->read(&byte, 1); }, TTransportException::CORRUPTED_DATA,
                                 "Received an oversized frame");
            EXPECT_LT(counted::largestAllocation.load(), kSmall);
        }
    }
}

TEST(FrameBuffer, BothReadBuffersOfALargeFrameAreGivenBackAfterItsMessage) {
    const std::string large = pattern(4 * 1024 * 1024, 3);
    const std::string small = "a reply of the usual size";
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        auto reader = kind.make(wireHolding(frame(large) + frame(small) + frame(large)), 64 * 1024);
        std::string got(large.size(), '\0');
        std::string next(small.size(), '\0');
        const long long before = counted::liveBytes.load();
        reader->readAll(reinterpret_cast<uint8_t*>(&got[0]), static_cast<uint32_t>(got.size()));
        EXPECT_TRUE(got == large);
        EXPECT_GT(counted::liveBytes.load() - before, static_cast<long long>(2 * large.size()));
        reader->readEnd();
        EXPECT_LT(counted::liveBytes.load() - before, static_cast<long long>(kSmall));

        // The transport reads on as before: a small message after it, then a large one again.
        reader->readAll(reinterpret_cast<uint8_t*>(&next[0]), static_cast<uint32_t>(next.size()));
        EXPECT_EQ(next, small);
        reader->readEnd();
        reader->readAll(reinterpret_cast<uint8_t*>(&got[0]), static_cast<uint32_t>(got.size()));
        EXPECT_TRUE(got == large);
        reader->readEnd();
        EXPECT_LT(counted::liveBytes.load() - before, static_cast<long long>(kSmall));
    }
}

} // namespace
