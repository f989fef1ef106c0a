/*
 * Supplies the defaults for devices that have no wait of their own: a short pause, and input left
 * in place.
 */
#include "UsbDevice.h"

#include <algorithm>
#include <thread>

namespace apache {
namespace thrift {
namespace transport {

UsbDevice::~UsbDevice() = default;

void pauseBriefly(std::chrono::milliseconds timeout) {
    constexpr std::chrono::milliseconds kPause(10);
    // A timeout of 25 ms sleeps 10, 4 sleeps 4, and -1 becomes 0.
    std::this_thread::sleep_for(std::clamp(timeout, std::chrono::milliseconds(0), kPause));
}

void UsbDevice::discardInput() {}

bool UsbDevice::waitReadable(int timeoutMs) {
    pauseBriefly(std::chrono::milliseconds(timeoutMs));
    return true;
}

} // namespace transport
} // namespace thrift
} // namespace apache
