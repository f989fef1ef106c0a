/*
 * Keeps bytes in a circular array with separate locks for writing and reading, so both sides can
 * copy at the same time. They meet in the count, which each side changes only after its copy is
 * done, so neither touches slots the other is still using. Changes to the content wake the threads
 * in the timed waits, and an interrupt stays in force until resume.
 */
#include "ring_buffer_s.h"

#include <algorithm>
#include <cstring>

namespace KW {

ring_buffer_s::ring_buffer_s(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)), storage_(std::make_unique<uint8_t[]>(capacity_)) {}

ring_buffer_s::~ring_buffer_s() = default;

size_t ring_buffer_s::write(const uint8_t* data, size_t n) {
    if (n == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(writeMutex_);
    // A reader can only lower the count meanwhile, so the space computed here is never too large.
    const size_t take = std::min(n, capacity_ - count_.load(std::memory_order_acquire));
    if (take == 0) {
        return 0;
    }
    // Splits the copy at the end of the array. With capacity 8, writePos_ 6 and 5 bytes to take, 2
    // go to slots 6 and 7, 3 to slots 0 to 2, and writePos_ becomes 3.
    const size_t first = std::min(take, capacity_ - writePos_);
    std::memcpy(storage_.get() + writePos_, data, first);
    std::memcpy(storage_.get(), data + first, take - first);
    writePos_ = (writePos_ + take) % capacity_;
    count_.fetch_add(take, std::memory_order_acq_rel);
    notifyChanged();
    return take;
}

size_t ring_buffer_s::read(uint8_t* out, size_t n) {
    if (n == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(readMutex_);
    const size_t take = std::min(n, count_.load(std::memory_order_acquire));
    if (take == 0) {
        return 0;
    }
    const size_t first = std::min(take, capacity_ - readPos_);
    std::memcpy(out, storage_.get() + readPos_, first);
    std::memcpy(out + first, storage_.get(), take - first);
    readPos_ = (readPos_ + take) % capacity_;
    // Lowered after the copy: any earlier, the writer could overwrite bytes still being read.
    count_.fetch_sub(take, std::memory_order_acq_rel);
    notifyChanged();
    return take;
}

void ring_buffer_s::clear() {
    {
        // Takes both locks without risk of deadlock, so no copy is under way while the positions
        // go back to 0.
        std::scoped_lock lock(readMutex_, writeMutex_);
        readPos_ = 0;
        writePos_ = 0;
        count_.store(0, std::memory_order_release);
    }
    notifyChanged();
}

void ring_buffer_s::notifyChanged() {
    // Taking the lock orders the change before a waiter's check of its condition, so no waiter
    // can check, miss the change and then sleep through its notification.
    { std::lock_guard<std::mutex> lock(waitMutex_); }
    changed_.notify_all();
}

template <typename Condition>
bool ring_buffer_s::waitUntil(std::chrono::milliseconds timeout, Condition condition) {
    std::unique_lock<std::mutex> lock(waitMutex_);
    changed_.wait_for(lock, timeout, [&] { return interrupted() || condition(); });
    // Checks the condition itself, not why the wait ended: an interrupted waitForData still
    // returns true if bytes are stored.
    return condition();
}

bool ring_buffer_s::waitForData(std::chrono::milliseconds timeout) {
    return waitUntil(timeout, [this] { return size() > 0; });
}

bool ring_buffer_s::waitForSpace(std::chrono::milliseconds timeout) {
    return waitUntil(timeout, [this] { return size() < capacity_; });
}

void ring_buffer_s::interrupt() {
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        interrupted_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

void ring_buffer_s::resume() {
    interrupted_.store(false, std::memory_order_release);
}

} // namespace KW
