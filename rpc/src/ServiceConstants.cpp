#include "ServiceConstants.h"

namespace qv {
namespace rpc {

UserConstants::UserConstants() {}
SecurityConstants::SecurityConstants() {}
LogConstants::LogConstants() {}
ProxyConstants::ProxyConstants() {}
FactoryConstants::FactoryConstants() {}
ScanConstants::ScanConstants() {}
DeviceConstants::DeviceConstants() {}
PrintConstants::PrintConstants() {}
PrintManagementConstants::PrintManagementConstants() {}
SystemConstants::SystemConstants() {}

// Defined in one unit so that they are built in a fixed order when the library loads.
const ScanConstants g_Scan_constants;
const SystemConstants g_System_constants;
const ProxyConstants g_Proxy_constants;
const SecurityConstants g_Security_constants;
const LogConstants g_Log_constants;
const PrintManagementConstants g_PrintManagement_constants;
const PrintConstants g_Print_constants;
const DeviceConstants g_Device_constants;
const UserConstants g_User_constants;
const FactoryConstants g_Factory_constants;

} // namespace rpc
} // namespace qv
