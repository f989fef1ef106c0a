#ifndef VARNOCK_RING_BUFFER_S_H
#define VARNOCK_RING_BUFFER_S_H

#include <atomic>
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
};

} // namespace KW

#endif
