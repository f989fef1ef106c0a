#ifndef VARNOCK_RING_BUFFER_S_H
#define VARNOCK_RING_BUFFER_S_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace KW {

// Fixed-size byte ring for exactly one producer and one consumer thread. Every slot is usable:
// the count alone tells a full ring from an empty one.
struct ring_buffer_s {
    // A capacity of 0 is taken as 1.
    explicit ring_buffer_s(size_t capacity);
    ~ring_buffer_s();

    ring_buffer_s(const ring_buffer_s&) = delete;
    ring_buffer_s& operator=(const ring_buffer_s&) = delete;

    size_t size() const { return count_.load(std::memory_order_acquire); }
    size_t capacity() const { return capacity_; }

    // Copies in as many of the n bytes as fit; returns how many.
    size_t write(const uint8_t* data, size_t n);
    // Copies out up to n stored bytes, oldest first; returns how many.
    size_t read(uint8_t* out, size_t n);
    // Drops every stored byte.
    void clear();

    // The waits below return early once the ring is interrupted, so that a thread waiting on one
    // side sees at once that the other side has stopped. Each returns whether its condition holds.
    // Until a byte is stored.
    bool waitForData(std::chrono::milliseconds timeout);
    // Until a byte's space is free.
    bool waitForSpace(std::chrono::milliseconds timeout);
    // Wakes every waiter now and lets later waits return at once, until resume.
    void interrupt();
    void resume();
    bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

    // Until `condition` holds, checked at every step of either side, at interrupt and at wake. An
    // interrupted ring does not end this wait: it serves callers that must sleep until a worker
    // has actually stopped, not merely been asked to. Returns whether the condition holds.
    template <typename Condition> bool waitFor(std::chrono::milliseconds timeout, Condition condition) {
        std::unique_lock<std::mutex> lock(waitMutex_);
        return changed_.wait_for(lock, timeout, condition);
    }
    // Wakes the waiters to check their conditions again, after a change made outside the ring.
    void wake() { notifyChanged(); }

private:
    size_t readPos_ = 0;
    size_t writePos_ = 0;
    // The producer publishes bytes by raising the count (release); the consumer acquires it before
    // copying them out, and the other way round for the freed space.
    std::atomic<size_t> count_{0};
    const size_t capacity_;
    std::unique_ptr<uint8_t[]> storage_;
    std::mutex readMutex_;
    std::mutex writeMutex_;
    std::atomic<bool> interrupted_{false};
    std::mutex waitMutex_;
    std::condition_variable changed_;

    template <typename Condition> bool waitUntil(std::chrono::milliseconds timeout, Condition condition);
    void notifyChanged();
};

} // namespace KW

#endif
