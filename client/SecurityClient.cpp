/*
 * Carries white-list and security-settings requests to the printer through one Thrift client. The
 * constructor gives the connector to the base and then asks makeClient for the typed client; after
 * that each wrapper only picks the matching name, setter and method for the inherited call and
 * passes its int back.
 */
#include "SecurityClient.h"

using qv::rpc::SecurityServerClient;
using qv::rpc::model::GetSecuritySettingsArgs;
using qv::rpc::model::GetSecuritySettingsResponse;
using qv::rpc::model::GetWhiteListArgs;
using qv::rpc::model::GetWhiteListResponse;
using qv::rpc::model::RequestContext;
using qv::rpc::model::SetSecuritySettingsArgs;
using qv::rpc::model::SetSecuritySettingsResponse;
using qv::rpc::model::SetWhiteListArgs;
using qv::rpc::model::SetWhiteListResponse;

SecurityClient::SecurityClient(std::shared_ptr<Connector> connector, int timeoutSeconds)
    : Client(std::move(connector)) {
    // Must follow the base's construction, since makeClient is inherited and is given no connector
    // of its own.
    client = makeClient<SecurityServerClient>("SecurityService", timeoutSeconds);
}

SecurityClient::~SecurityClient() = default;

int SecurityClient::getWhiteList(GetWhiteListArgs args, GetWhiteListResponse& response) {
    return call(client.get(), "getWhiteList", &RequestContext::__set_getWhiteListArgs,
                &SecurityServerClient::getWhiteList, args, response);
}

int SecurityClient::setWhiteList(SetWhiteListArgs args, SetWhiteListResponse& response) {
    // In __set_setWhiteListArgs the first "set" is Thrift's setter prefix and the second belongs
    // to the field name, so this is not a doubled word.
    return call(client.get(), "setWhiteList", &RequestContext::__set_setWhiteListArgs,
                &SecurityServerClient::setWhiteList, args, response);
}

int SecurityClient::getSecuritySettings(GetSecuritySettingsArgs args, GetSecuritySettingsResponse& response) {
    return call(client.get(), "getSecuritySettings", &RequestContext::__set_getSecuritySettingsArgs,
                &SecurityServerClient::getSecuritySettings, args, response);
}

int SecurityClient::setSecuritySettings(SetSecuritySettingsArgs args, SetSecuritySettingsResponse& response) {
    // A get and a set differ in their argument types, so pairing this setter with the wrong args
    // does not compile.
    return call(client.get(), "setSecuritySettings", &RequestContext::__set_setSecuritySettingsArgs,
                &SecurityServerClient::setSecuritySettings, args, response);
}
