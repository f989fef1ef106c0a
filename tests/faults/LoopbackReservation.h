#ifndef QV_TESTS_LOOPBACKRESERVATION_H
#define QV_TESTS_LOOPBACKRESERVATION_H

#include <string>
#include <vector>

// A loopback address on which the printer's ports (9202, 9201, 9100) are free, held for this process
// by a lock file in the folder that ctest's runner names (else the temporary folder): the same lock
// files as tests/cups/loopback.py, so that test programs running side by side never pick the same
// address, and one that another process listens on is skipped. The lock goes with the object, or
// with the process however it ends.
class LoopbackReservation {
public:
    // Picks a free address; empty() when none of the pool is.
    LoopbackReservation();
    ~LoopbackReservation();
    LoopbackReservation(LoopbackReservation&& other) noexcept;
    LoopbackReservation& operator=(LoopbackReservation&& other) noexcept;
    LoopbackReservation(const LoopbackReservation&) = delete;
    LoopbackReservation& operator=(const LoopbackReservation&) = delete;

    bool empty() const { return address_.empty(); }
    const std::string& address() const { return address_; }

private:
    void release();

    std::string address_;
    int lock_ = -1;
};

#endif
