#ifndef QV_RPC_SERVICECONSTANTS_H
#define QV_RPC_SERVICECONSTANTS_H

// The constants classes of the ten service IDL files. None of the files declares a constant, so
// the classes are empty and the generator emits nothing for them; each has one instance built
// when the library is loaded.

namespace qv {
namespace rpc {

class UserConstants {
public:
    UserConstants();
};
class SecurityConstants {
public:
    SecurityConstants();
};
class LogConstants {
public:
    LogConstants();
};
class ProxyConstants {
public:
    ProxyConstants();
};
class FactoryConstants {
public:
    FactoryConstants();
};
class ScanConstants {
public:
    ScanConstants();
};
class DeviceConstants {
public:
    DeviceConstants();
};
class PrintConstants {
public:
    PrintConstants();
};
class PrintManagementConstants {
public:
    PrintManagementConstants();
};
class SystemConstants {
public:
    SystemConstants();
};

extern const UserConstants g_User_constants;
extern const SecurityConstants g_Security_constants;
extern const LogConstants g_Log_constants;
extern const ProxyConstants g_Proxy_constants;
extern const FactoryConstants g_Factory_constants;
extern const ScanConstants g_Scan_constants;
extern const DeviceConstants g_Device_constants;
extern const PrintConstants g_Print_constants;
extern const PrintManagementConstants g_PrintManagement_constants;
extern const SystemConstants g_System_constants;

} // namespace rpc
} // namespace qv

#endif
