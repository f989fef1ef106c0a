#ifndef VARNOCK_TESTS_THREADFREEZER_H
#define VARNOCK_TESTS_THREADFREEZER_H

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

// Holds a thread where it is, from a signal until released: a test closes and opens a link between
// two steps of an operation on that thread, as a busy machine may do it by chance once in thousands
// of runs. The thread is frozen only outside the spans it marks with Unsafe (a fake device's
// transfer, which holds locks that a close needs); a signal that lands inside one is retried.
// One freezer at a time per process.
class ThreadFreezer {
public:
    class Unsafe {
    public:
        Unsafe() { ++depth(); }
        ~Unsafe() { --depth(); }
        Unsafe(const Unsafe&) = delete;
        Unsafe& operator=(const Unsafe&) = delete;
    };

    ThreadFreezer() {
        struct sigaction action {};
        action.sa_handler = &ThreadFreezer::onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(kSignal, &action, &previous_);
    }
    ~ThreadFreezer() {
        release();
        sigaction(kSignal, &previous_, nullptr);
    }
    ThreadFreezer(const ThreadFreezer&) = delete;
    ThreadFreezer& operator=(const ThreadFreezer&) = delete;

    // True once the thread is held.
    bool freeze(pthread_t thread) {
        frozen() = false;
        released() = false;
        for (int attempt = 0; attempt < 200; ++attempt) {
            pthread_kill(thread, kSignal);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            while (std::chrono::steady_clock::now() < deadline) {
                if (frozen()) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return false;
    }
    void release() { released() = true; }

    // Closes and opens the link while the frozen thread is held, then lets it go. A thread held
    // inside a device call, or (under ThreadSanitizer, which runs a handler only at its next
    // checkpoint) just before one, keeps a lock that the close needs: it is let go after a while,
    // so that the close can finish, and its operation meets the closed link instead.
    template <class Close, class Open> void closeAndOpen(Close&& close, Open&& open) {
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            close();
            closed = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!closed) {
            release();
        }
        closer.join();
        open();
        release();
    }

private:
    static constexpr int kSignal = SIGUSR1;

    static int& depth() {
        thread_local int inside = 0;
        return inside;
    }
    static std::atomic<bool>& frozen() {
        static std::atomic<bool> value{false};
        return value;
    }
    static std::atomic<bool>& released() {
        static std::atomic<bool> value{false};
        return value;
    }

    static void onSignal(int) {
        if (depth() > 0) {
            return;
        }
        frozen() = true;
        const timespec pause{0, 1000000};
        while (!released()) {
            nanosleep(&pause, nullptr);
        }
    }

    struct sigaction previous_ {};
};

#endif
