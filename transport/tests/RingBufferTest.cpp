#include "ring_buffer_s.h"

#include "UsbTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <random>
#include <thread>

namespace {

using usbtest::Bytes;
using usbtest::pattern;

TEST(RingBufferTest, FillsEverySlotAndWrapsInOrder) {
    KW::ring_buffer_s ring(8);
    const Bytes first = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(ring.write(first.data(), 6), 6u);
    Bytes out(10);
    ASSERT_EQ(ring.read(out.data(), 4), 4u); // read position now at 4, two bytes stored

    const Bytes second = {7, 8, 9, 10, 11, 12, 13};
    EXPECT_EQ(ring.write(second.data(), 7), 6u) << "all eight slots are usable";
    EXPECT_EQ(ring.size(), 8u);
    EXPECT_EQ(ring.write(second.data(), 1), 0u) << "a full ring takes nothing";

    EXPECT_EQ(ring.read(out.data(), 10), 8u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.read(out.data(), 10), 0u) << "an empty ring gives nothing";
}

TEST(RingBufferTest, PartlyFullRingTakesOnlyTheFreeSpace) {
    KW::ring_buffer_s ring(8);
    const Bytes six = pattern(6);
    ring.write(six.data(), 6);
    const Bytes five = pattern(5, 2);
    EXPECT_EQ(ring.write(five.data(), 5), 2u);
    Bytes out(10);
    ASSERT_EQ(ring.read(out.data(), 10), 8u);
    Bytes expected = six;
    expected.insert(expected.end(), five.begin(), five.begin() + 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), expected);
}

TEST(RingBufferTest, ZeroLengthsAndZeroCapacityAreHarmless) {
    KW::ring_buffer_s ring(0);
    EXPECT_EQ(ring.capacity(), 1u);
    uint8_t byte = 7;
    EXPECT_EQ(ring.write(&byte, 0), 0u);
    EXPECT_EQ(ring.read(&byte, 0), 0u);
    EXPECT_EQ(ring.write(&byte, 1), 1u);
    uint8_t out = 0;
    EXPECT_EQ(ring.read(&out, 5), 1u);
    EXPECT_EQ(out, 7);
}

TEST(RingBufferTest, OneProducerAndOneConsumerPassAStreamIntact) {
    KW::ring_buffer_s ring(1000);
    const Bytes stream = pattern(2000000, 5);
    Bytes received;
    received.reserve(stream.size());
    std::thread producer([&] {
        std::mt19937 gen(1);
        size_t at = 0;
        while (at < stream.size()) {
            const size_t want = std::min<size_t>(gen() % 700 + 1, stream.size() - at);
            at += ring.write(stream.data() + at, want);
        }
    });
    std::mt19937 gen(2);
    Bytes chunk(700);
    while (received.size() < stream.size()) {
        const size_t n = ring.read(chunk.data(), gen() % 700 + 1);
        received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    producer.join();
    EXPECT_EQ(received, stream);
}

// The waits must wake on the other side's step, not at their time-out: each wait below is an hour
// long, so a lost wake-up hangs the test instead of passing late.
TEST(RingBufferTest, WaitsWakeOnTheOtherSidesStepAndOnInterrupt) {
    using std::chrono::hours;
    using std::chrono::milliseconds;
    KW::ring_buffer_s ring(4);
    EXPECT_FALSE(ring.waitForData(milliseconds(1)));
    EXPECT_TRUE(ring.waitForSpace(milliseconds(1)));

    std::thread producer([&] {
        const uint8_t bytes[4] = {1, 2, 3, 4};
        std::this_thread::sleep_for(milliseconds(20));
        ring.write(bytes, 4);
    });
    EXPECT_TRUE(ring.waitForData(hours(1)));
    producer.join();
    EXPECT_FALSE(ring.waitForSpace(milliseconds(1)));

    std::thread consumer([&] {
        uint8_t out[1];
        std::this_thread::sleep_for(milliseconds(20));
        ring.read(out, 1);
    });
    EXPECT_TRUE(ring.waitForSpace(hours(1)));
    consumer.join();
    EXPECT_EQ(ring.size(), 3u);
    uint8_t rest[3];
    ASSERT_EQ(ring.read(rest, 3), 3u);

    // Nothing will arrive: only the interrupt can end these waits.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(20));
        ring.interrupt();
    });
    EXPECT_FALSE(ring.waitForData(hours(1)));
    stopper.join();
    EXPECT_TRUE(ring.interrupted());
    EXPECT_FALSE(ring.waitForData(hours(1))) << "an interrupted ring keeps waits from sleeping";
    ring.resume();
    EXPECT_FALSE(ring.interrupted());
    EXPECT_FALSE(ring.waitForData(milliseconds(1)));
}

// A wait on a condition of its own sleeps through an interrupt (a worker asked to stop has not
// stopped yet) and wakes at the wake that announces its condition.
TEST(RingBufferTest, ConditionWaitSleepsThroughInterruptAndWakesAtWake) {
    using std::chrono::hours;
    using std::chrono::milliseconds;
    KW::ring_buffer_s ring(4);
    ring.interrupt();
    std::atomic<bool> stopped{false};
    std::atomic<int> checks{0};
    std::thread worker([&] {
        std::this_thread::sleep_for(milliseconds(50));
        ring.interrupt();
        std::this_thread::sleep_for(milliseconds(50));
        stopped = true;
        ring.wake();
    });
    EXPECT_TRUE(ring.waitFor(hours(1), [&] {
        ++checks;
        return stopped.load();
    }));
    worker.join();
    // One check on entry, one per wake-up: a wait that spun would check thousands of times.
    EXPECT_LE(checks, 10);
}

} // namespace
