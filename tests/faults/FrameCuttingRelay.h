#ifndef QV_TESTS_FRAMECUTTINGRELAY_H
#define QV_TESTS_FRAMECUTTINGRELAY_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Stands between the programs and a printer: listens on one loopback address on the given ports and
// relays every connection to the same port of another address. Towards the programs it counts the
// security frames (4-byte big-endian length, then the body) that the printer sends on cutPort, over
// all connections of that port; the cutFrame-th (from 1) goes out with only half its body, and the
// connection is closed right after, as a printer that fails in the middle of a reply.
class FrameCuttingRelay {
public:
    FrameCuttingRelay(const std::string& listenAddress, const std::string& printerAddress,
                      const std::vector<int>& ports, int cutPort, int cutFrame);
    ~FrameCuttingRelay();
    FrameCuttingRelay(const FrameCuttingRelay&) = delete;
    FrameCuttingRelay& operator=(const FrameCuttingRelay&) = delete;

    const std::string& address() const { return listenAddress_; }
    // Whether every port listens; why not otherwise.
    bool listening() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // Whether the frame was cut.
    bool cut() const { return cut_; }

private:
    void run();

    std::string listenAddress_;
    std::string printerAddress_;
    int cutPort_;
    int cutFrame_;
    std::vector<std::pair<int, int>> listeners_; // fd, port
    std::string failure_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

#endif
