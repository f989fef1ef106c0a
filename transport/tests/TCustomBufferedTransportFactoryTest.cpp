/*
 * Checks that the factory wraps the same inner transport anew on each call and passes its two
 * sizes on in the right order. The sizes can't be asked for, so they are seen from outside: memory
 * buffers stand in for the wire, and the bytes that leave or reach them show how large each buffer
 * is.
 */
#include "TCustomBufferedTransportFactory.h"

#include <thrift/transport/TBufferTransports.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TCustomBufferedTransportFactory;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransport;

namespace {

TEST(TCustomBufferedTransportFactory, GivesEachCallItsOwnBufferedTransportWithTheChosenSizes) {
    constexpr uint32_t kReadSize = 7;
    constexpr uint32_t kWriteSize = 13;
    TCustomBufferedTransportFactory factory(kReadSize, kWriteSize);
    auto inner = std::make_shared<TMemoryBuffer>();
    const std::string input(100, 'r');
    inner->write(reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size()));

    const std::shared_ptr<TTransport> first = factory.getTransport(inner);
    const std::shared_ptr<TTransport> second = factory.getTransport(inner);
    ASSERT_NE(first, second);
    for (const auto& t : {first, second}) {
        auto buffered = std::dynamic_pointer_cast<TBufferedTransport>(t);
        ASSERT_TRUE(buffered);
        EXPECT_EQ(buffered->getUnderlyingTransport(), inner);
    }

    // A one-byte read fills the read buffer from the inner transport, no more.
    uint8_t byte = 0;
    ASSERT_EQ(first->read(&byte, 1), 1u);
    // The one-byte read takes 7 bytes from the inner buffer, so 93 of the 100 remain; swapped
    // sizes would leave 87.
    EXPECT_EQ(inner->available_read(), input.size() - kReadSize);

    // Writes stay in the write buffer until it overflows.
    auto sink = std::make_shared<TMemoryBuffer>();
    const std::shared_ptr<TTransport> writer = factory.getTransport(sink);
    const std::string out(kWriteSize, 'w');
    writer->write(reinterpret_cast<const uint8_t*>(out.data()), kWriteSize);
    EXPECT_EQ(sink->available_read(), 0u);
    // The first 13 bytes exactly fill the buffer and stay there. This byte no longer fits, so at
    // least those 13 must go out.
    writer->write(&byte, 1);
    EXPECT_GE(sink->available_read(), kWriteSize);
    writer->flush();
    EXPECT_EQ(sink->available_read(), kWriteSize + 1);
}

} // namespace
