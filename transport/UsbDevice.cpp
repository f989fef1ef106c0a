#include "UsbDevice.h"

namespace apache {
namespace thrift {
namespace transport {

UsbDevice::~UsbDevice() = default;

} // namespace transport
} // namespace thrift
} // namespace apache
