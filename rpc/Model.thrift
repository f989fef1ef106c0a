/*
 * Data model of the printer's RPC interface: the enumerations, one argument and one response
 * structure per method, and the two envelopes that carry them.
 *
 * Every method takes a RequestContext and returns a ResponseContext; the caller sets exactly the
 * field of its method and the printer answers in the field with the same id. Field ids, names,
 * types and requiredness are the printer's wire contract: the odd spellings (CODE_ACCESSDINIED,
 * jodID) are part of it and must stay.
 */

namespace cpp qv.rpc.model

const string MODEL_VERSION = "2.10.0"

enum CancelReason {
    UNKNOWN = 0,
    USERCANCEL = 1,
    INVALIDKEY = 2,
    IOEXCEPTION = 3
}

enum ResultCode {
    CODE_SUCCESS = 0,
    CODE_ACCESSDINIED = 1,
    CODE_UNKNOWNDEVICE = 2,
    CODE_REMOTEFAILED = 3,
    CODE_OUTOFSERVICE = 4,
    CODE_INTERNALERROR = 5,
    CODE_INVALIDVALUE = 6,
    CODE_USER_LOCK = 10001,
    CODE_USER_FIRST = 10002,
    CODE_USER_EXPIRE = 10003,
    CODE_USER_WRONG = 10004,
    CODE_USER_NOTFOUND = 10005,
    CODE_USER_EMPTY = 10006,
    CODE_USER_INVALID = 10007,
    CODE_USER_EMPTYNEW = 10008,
    CODE_USER_OLDEQUALSNEW = 10009,
    CODE_USER_NEWNOTEQUALSCONFIRMNEW = 10010,
    CODE_USER_OLDWRONG = 10011,
    CODE_USER_INVALIDLENGTH = 10012,
    CODE_USER_INVALIDFORMAT = 10013,
    CODE_TC_IDENTIFICATIONFAILED = 11001,
    CODE_SYSTEM_INVALIDENCRYPTTYPE = 20001,
    CODE_SYSTEM_FAILVERIFYKEY = 20002,
    CODE_SYSTEM_BUFFERNOTEXIST = 20003,
    CODE_SYSTEM_CONNECTSUCCESS = 20004,
    CODE_SYSTEM_CONNECTFAIL = 20005,
    CODE_FIREWALL_PORTDENIED = 21001,
    CODE_NETWORK_ILLEGAL_IP = 22001,
    CODE_NETWORK_INVALID_IP = 22002,
    CODE_NETWORK_RESERVED_IP = 22003,
    CODE_NETWORK_ILLEGAL_MASK = 22004,
    CODE_NETWORK_INVALID_MASK = 22005,
    CODE_NETWORK_MASK_NOT_ADJACENT = 22006,
    CODE_NETWORK_ILLEGAL_GATEWAY = 22007,
    CODE_NETWORK_INVALID_GATEWAY = 22008,
    CODE_NETWORK_RESERVED_GATEWAY = 22009,
    CODE_NETWORK_MASK_NOT_MATCH_CLASS = 22010,
    CODE_NETWORK_INVALID_IP_HOST = 22011,
    CODE_NETWORK_INVALID_GATEWAY_HOST = 22012,
    CODE_NETWORK_DIFF_SUBNET = 22013,
    CODE_NETWORK_IP_SAME_AS_GATEWAY = 22014,
    CODE_PRINT_JOBNOTFOUND = 30001,
    CODE_PRINT_EAGAIN = 30002,
    CODE_PRINTMAN_DATADIRNOTFOUND = 40001,
    CODE_PRINTMAN_TASKDIRNOTFOUND = 40002,
    CODE_AGENT_NETWORKFAILED = 200001,
    CODE_AGENT_USBFAILED = 200002
}

enum ModuleType {
    SERVER = 0,
    FIRMWARE = 1,
    API = 2
}

enum JobStatus {
    WAITING = 0,
    QUEUEING = 1,
    PROCESSING = 2,
    PRINTING = 3,
    COMPLETED = 4,
    CANCELLED = 5,
    FAILURE = 6,
    SUSPENDED = 7,
    CANCELING = 8
}

enum PrinterStatus {
    NORMAL = 0,
    BUSY = 1,
    NON_CRITICAL_ALERT_ACTIVE = 2,
    CRITICAL_ALERT_ACTIVE = 3,
    UNAVAILABLE = 4,
    MOVING_OFFLINE = 5,
    OFFLINE = 6,
    MOVING_ONLINE = 7,
    STANDBY = 8
}

// One bit per condition; the printer also sends higher bits that have no name here.
enum PrinterError {
    LOWPAPER = 1,
    NOPAPER = 2,
    LOWTONER = 4,
    NOTONER = 8,
    DOOROPEN = 16,
    JAMMED = 32,
    OFFLINE = 64,
    SERVICEREQUESTED = 128
}

// ---- user service ----

struct LoginArgs {
    1: required string account,
    2: required string password,
    3: optional string domain,
    4: optional string context
}

struct LoginResponse {
    1: required ResultCode resultCode,
    2: optional string token,
    3: optional string authority,
    4: optional string resultMessage
}

struct LogoutArgs {
    1: required string token,
    2: optional string context
}

struct LogoutResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct ChangePasswordArgs {
    1: required string token,
    2: required string account,
    3: optional string domain,
    4: required string oldPassword,
    5: required string newPassword,
    6: optional string context
}

struct ChangePasswordResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

// ---- security service ----

struct GetWhiteListArgs {
    1: required string token,
    2: optional string context
}

struct GetWhiteListResponse {
    1: required ResultCode resultCode,
    2: optional string whiteList,
    3: optional string resultMessage
}

struct SetWhiteListArgs {
    1: required string token,
    2: required string whiteList,
    3: optional string context
}

struct SetWhiteListResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct GetSecuritySettingsArgs {
    1: required string token,
    2: optional string context
}

struct GetSecuritySettingsResponse {
    1: required ResultCode resultCode,
    2: optional string settings,
    3: optional string resultMessage
}

struct SetSecuritySettingsArgs {
    1: required string token,
    2: required string settings,
    3: optional string context
}

struct SetSecuritySettingsResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

// ---- system service: versions, network, time, upgrade, buffer, measurement ----

struct GetVersionArgs {
    1: required list<ModuleType> type,
    2: optional string context
}

struct GetVersionResponse {
    1: required ResultCode resultCode,
    2: optional map<ModuleType, string> version,
    3: optional string resultMessage
}

struct GetNetworkConfigArgs {
    1: required string token,
    2: optional string context,
    3: optional string device,
    4: optional string ifname
}

struct GetNetworkConfigResponse {
    1: required ResultCode resultCode,
    2: optional string settings,
    3: optional string resultMessage
}

struct SetNetworkConfigArgs {
    1: required string token,
    2: required string settings,
    3: optional string context
}

struct SetNetworkConfigResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct SyncTimeArgs {
    1: required string token,
    2: required string time,
    3: optional string context
}

struct SyncTimeResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct GetTimeArgs {
    1: required string token,
    2: optional string context
}

struct GetTimeResponse {
    1: required ResultCode resultCode,
    2: optional string time,
    3: optional string resultMessage
}

struct UpgradeArgs {
    1: required string token,
    2: required string jobID,
    3: required ModuleType type,
    4: required i64 index,
    5: required binary blockData,
    6: required bool hasNextBlock,
    7: optional string context
}

// The printer names field 2 "jodID"; the request's field keeps "jobID".
struct UpgradeResponse {
    1: required ResultCode resultCode,
    2: optional string jodID,
    3: optional i64 dataOffset,
    4: optional string resultMessage
}

struct GetBufferArgs {
    1: required string token,
    2: optional string context
}

struct GetBufferResponse {
    1: required ResultCode resultCode,
    2: optional i64 bufferSize,
    3: optional binary bufferContent,
    4: optional string resultMessage
}

struct GetMeasureValueArgs {
    1: required string token,
    2: required i64 objectType,
    3: optional string objectPathName,
    4: optional string context
}

struct GetMeasureValueResponse {
    1: required ResultCode resultCode,
    2: optional string baseValue,
    3: optional string measureValue,
    4: optional string resultMessage
}

// ---- system service: options, tables, connection test, settings page ----

struct ConfirmUpgradeArgs {
    1: required string token,
    2: required ModuleType type,
    3: required i64 confirm,
    4: optional string context
}

struct ConfirmUpgradeResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct GetOptionArgs {
    1: required string token,
    2: required string reqList,
    3: optional string context
}

struct GetOptionResponse {
    1: required ResultCode resultCode,
    2: optional string optionList,
    3: optional string resultMessage
}

struct SetOptionArgs {
    1: required string token,
    2: required string optionList,
    3: optional string context
}

struct SetOptionResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct ImportTableDataArgs {
    1: required string token,
    2: required string tableData,
    3: optional string context
}

struct ImportTableDataResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct ExportTableDataArgs {
    1: required string token,
    2: required string dataType,
    3: optional string filter,
    4: optional string context
}

struct ExportTableDataResponse {
    1: required ResultCode resultCode,
    2: optional string tableData,
    3: optional string resultMessage
}

struct TestConnectArgs {
    1: required string token,
    2: required string connectInfo,
    3: optional string context
}

struct TestConnectResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct PrintSettingPageArgs {
    1: required string token,
    2: optional string context
}

struct PrintSettingPageResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

// ---- print and print-management services ----

struct RequestPrintArgs {
    1: required string token,
    2: optional string options,
    3: optional string context
}

struct RequestPrintResponse {
    1: required ResultCode resultCode,
    2: optional string jobID,
    3: optional i64 dataOffset,
    4: optional string resultMessage
}

struct SubmitJobDataArgs {
    1: required string token,
    2: required string jobID,
    3: required i64 index,
    4: required binary blockData,
    5: optional string context
}

struct SubmitJobDataResponse {
    1: required ResultCode resultCode,
    2: optional i64 dataOffset,
    3: optional string resultMessage
}

struct FinishJobDataArgs {
    1: required string token,
    2: required string jobID,
    3: optional string jobInfo,
    4: optional string context
}

struct FinishJobDataResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct GetJobStatusArgs {
    1: required string token,
    2: required string jobID,
    3: optional string context
}

struct GetJobStatusResponse {
    1: required ResultCode resultCode,
    2: optional JobStatus jobStatus,
    3: optional string resultMessage
}

struct GetJobCountArgs {
    1: required string token,
    2: optional string context
}

struct GetJobCountResponse {
    1: required ResultCode resultCode,
    2: optional i64 jobCount,
    3: optional string resultMessage
}

struct GetPrintSettingsArgs {
    1: required string token,
    2: optional string context
}

struct GetPrintSettingsResponse {
    1: required ResultCode resultCode,
    2: optional i64 maxBlockSize,
    3: optional i64 maxFileSize,
    4: optional string resultMessage
}

struct CancelPrintArgs {
    1: required string token,
    2: required string jobID,
    3: required CancelReason reason,
    4: optional string context
}

struct CancelPrintResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct GetJobListArgs {
    1: required string token,
    2: optional string context
}

struct GetJobListResponse {
    1: required ResultCode resultCode,
    2: optional string jobList,
    3: optional string resultMessage
}

struct ContinuePrintArgs {
    1: required string token,
    2: required string jobID,
    3: optional string context
}

struct ContinuePrintResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

// ---- proxy service ----

struct ConnectServerArgs {
    1: required string connectServerInfo
}

struct ConnectServerResponse {
    1: required ResultCode resultCode,
    2: optional string context,
    3: optional string resultMessage
}

struct DisconnectServerArgs {
    1: required string context
}

struct DisconnectServerResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct GetDevicesArgs {
    1: optional string reqList,
    2: optional string context
}

struct GetDevicesResponse {
    1: required ResultCode resultCode,
    2: optional string devices,
    3: optional string resultMessage
}

// ---- device service ----

struct GetPrinterStatusArgs {
    1: required string token,
    2: optional string context
}

struct GetPrinterStatusResponse {
    1: required ResultCode resultCode,
    2: optional PrinterStatus printerStatus,
    3: optional list<PrinterError> printerErrorCode,
    4: optional string customPrinterError,
    5: optional string resultMessage
}

struct GetDeviceIdArgs {
    1: required string token,
    2: optional string context
}

struct GetDeviceIdResponse {
    1: required ResultCode resultCode,
    2: optional string deviceId,
    3: optional string resultMessage
}

struct GetDeviceInfoArgs {
    1: required string token,
    2: required string reqList,
    3: optional string context
}

struct GetDeviceInfoResponse {
    1: required ResultCode resultCode,
    2: optional string deviceInfo,
    3: optional string resultMessage
}

struct GetDeviceSettingsArgs {
    1: required string token,
    2: required string reqList,
    3: optional string context
}

struct GetDeviceSettingsResponse {
    1: required ResultCode resultCode,
    2: optional string settings,
    3: optional string resultMessage
}

struct SetDeviceSettingsArgs {
    1: required string token,
    2: required string settings,
    3: optional string context
}

struct SetDeviceSettingsResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

// ---- log and logger services ----

struct QueryLogArgs {
    1: required string token,
    2: required string filter,
    3: optional string context
}

struct QueryLogResponse {
    1: required ResultCode resultCode,
    2: optional string result,
    3: optional string resultMessage
}

struct ExportLogArgs {
    1: required string token,
    2: required string filter,
    3: optional string context
}

struct ExportLogResponse {
    1: required ResultCode resultCode,
    2: optional string result,
    3: optional string resultMessage
}

struct DeleteLogArgs {
    1: required string token,
    2: required string filter,
    3: optional string context
}

struct DeleteLogResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

struct GetLoggerConfigArgs {
    1: required string token,
    2: optional string context
}

struct GetLoggerConfigResponse {
    1: required ResultCode resultCode,
    2: optional string loggerConfig,
    3: optional string resultMessage
}

struct SetLoggerConfigArgs {
    1: required string token,
    2: required string loggerConfig,
    3: optional string context
}

struct SetLoggerConfigResponse {
    1: required ResultCode resultCode,
    2: optional string resultMessage
}

// ---- factory and scan services ----

struct ScanFunctionArgs {
    1: required string token,
    2: required string functionName,
    3: optional string inputParam,
    4: optional binary inputParamData,
    5: optional string context
}

struct ScanFunctionResponse {
    1: required ResultCode resultCode,
    2: optional string returnValue,
    3: optional binary returnParamData,
    4: optional string outputParam,
    5: optional binary outputParamData,
    6: optional string resultMessage
}

// No session token: the function name is field 1 here.
struct FactoryFunctionArgs {
    1: required string functionName,
    2: optional string inputParam,
    3: optional binary inputParamData,
    4: optional string context
}

struct FactoryFunctionResponse {
    1: required ResultCode resultCode,
    2: optional string returnValue,
    3: optional binary returnParamData,
    4: optional string outputParam,
    5: optional binary outputParamData,
    6: optional string resultMessage
}

// ---- envelopes: one field per method, the same id in both ----

struct RequestContext {
    1: optional LoginArgs loginArgs,
    2: optional LogoutArgs logoutArgs,
    3: optional ChangePasswordArgs changePasswordArgs,
    4: optional GetWhiteListArgs getWhiteListArgs,
    5: optional SetWhiteListArgs setWhiteListArgs,
    6: optional GetSecuritySettingsArgs getSecuritySettingsArgs,
    7: optional SetSecuritySettingsArgs setSecuritySettingsArgs,
    8: optional GetVersionArgs getVersionArgs,
    9: optional RequestPrintArgs requestPrintArgs,
    10: optional SubmitJobDataArgs submitJobDataArgs,
    11: optional FinishJobDataArgs finishJobDataArgs,
    12: optional CancelPrintArgs cancelPrintArgs,
    13: optional QueryLogArgs queryLogArgs,
    14: optional ExportLogArgs exportLogArgs,
    15: optional DeleteLogArgs deleteLogArgs,
    16: optional GetNetworkConfigArgs getNetworkConfigArgs,
    17: optional SetNetworkConfigArgs setNetworkConfigArgs,
    18: optional SyncTimeArgs syncTimeArgs,
    19: optional GetTimeArgs getTimeArgs,
    20: optional UpgradeArgs upgradeArgs,
    21: optional GetJobStatusArgs getJobStatusArgs,
    22: optional GetPrintSettingsArgs getPrintSettingsArgs,
    23: optional GetPrinterStatusArgs getPrinterStatusArgs,
    24: optional GetBufferArgs getBufferArgs,
    25: optional GetDeviceIdArgs getDeviceIdArgs,
    26: optional GetJobListArgs getJobListArgs,
    27: optional ContinuePrintArgs continuePrintArgs,
    28: optional GetDeviceInfoArgs getDeviceInfoArgs,
    29: optional GetMeasureValueArgs getMeasureValueArgs,
    30: optional ConfirmUpgradeArgs confirmUpgradeArgs,
    31: optional GetOptionArgs getOptionArgs,
    32: optional SetOptionArgs setOptionArgs,
    33: optional ImportTableDataArgs importTableDataArgs,
    34: optional ExportTableDataArgs exportTableDataArgs,
    35: optional TestConnectArgs testConnectArgs,
    36: optional ScanFunctionArgs scanFunctionArgs,
    37: optional FactoryFunctionArgs factoryFunctionArgs,
    38: optional GetJobCountArgs getJobCountArgs,
    39: optional ConnectServerArgs connectServerArgs,
    40: optional DisconnectServerArgs disconnectServerArgs,
    41: optional GetDevicesArgs getDevicesArgs,
    42: optional GetLoggerConfigArgs getLoggerConfigArgs,
    43: optional SetLoggerConfigArgs setLoggerConfigArgs,
    44: optional PrintSettingPageArgs printSettingPageArgs,
    45: optional GetDeviceSettingsArgs getDeviceSettingsArgs,
    46: optional SetDeviceSettingsArgs setDeviceSettingsArgs
}

struct ResponseContext {
    1: optional LoginResponse loginResponse,
    2: optional LogoutResponse logoutResponse,
    3: optional ChangePasswordResponse changePasswordResponse,
    4: optional GetWhiteListResponse getWhiteListResponse,
    5: optional SetWhiteListResponse setWhiteListResponse,
    6: optional GetSecuritySettingsResponse getSecuritySettingsResponse,
    7: optional SetSecuritySettingsResponse setSecuritySettingsResponse,
    8: optional GetVersionResponse getVersionResponse,
    9: optional RequestPrintResponse requestPrintResponse,
    10: optional SubmitJobDataResponse submitJobDataResponse,
    11: optional FinishJobDataResponse finishJobDataResponse,
    12: optional CancelPrintResponse cancelPrintResponse,
    13: optional QueryLogResponse queryLogResponse,
    14: optional ExportLogResponse exportLogResponse,
    15: optional DeleteLogResponse deleteLogResponse,
    16: optional GetNetworkConfigResponse getNetworkConfigResponse,
    17: optional SetNetworkConfigResponse setNetworkConfigResponse,
    18: optional SyncTimeResponse syncTimeResponse,
    19: optional GetTimeResponse getTimeResponse,
    20: optional UpgradeResponse upgradeResponse,
    21: optional GetJobStatusResponse getJobStatusResponse,
    22: optional GetPrintSettingsResponse getPrintSettingsResponse,
    23: optional GetPrinterStatusResponse getPrinterStatusResponse,
    24: optional GetBufferResponse getBufferResponse,
    25: optional GetDeviceIdResponse getDeviceIdResponse,
    26: optional GetJobListResponse getJobListResponse,
    27: optional ContinuePrintResponse continuePrintResponse,
    28: optional GetDeviceInfoResponse getDeviceInfoResponse,
    29: optional GetMeasureValueResponse getMeasureValueResponse,
    30: optional ConfirmUpgradeResponse confirmUpgradeResponse,
    31: optional GetOptionResponse getOptionResponse,
    32: optional SetOptionResponse setOptionResponse,
    33: optional ImportTableDataResponse importTableDataResponse,
    34: optional ExportTableDataResponse exportTableDataResponse,
    35: optional TestConnectResponse testConnectResponse,
    36: optional ScanFunctionResponse scanFunctionResponse,
    37: optional FactoryFunctionResponse factoryFunctionResponse,
    38: optional GetJobCountResponse getJobCountResponse,
    39: optional ConnectServerResponse connectServerResponse,
    40: optional DisconnectServerResponse disconnectServerResponse,
    41: optional GetDevicesResponse getDevicesResponse,
    42: optional GetLoggerConfigResponse getLoggerConfigResponse,
    43: optional SetLoggerConfigResponse setLoggerConfigResponse,
    44: optional PrintSettingPageResponse printSettingPageResponse,
    45: optional GetDeviceSettingsResponse getDeviceSettingsResponse,
    46: optional SetDeviceSettingsResponse setDeviceSettingsResponse
}
