#include "UsbDevice.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace apache {
namespace thrift {
namespace transport {

UsbDevice::~UsbDevice() = default;

bool UsbDevice::waitReadable(int timeoutMs) {
    constexpr int kPauseMs = 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(timeoutMs, 0, kPauseMs)));
    return true;
}

} // namespace transport
} // namespace thrift
} // namespace apache
