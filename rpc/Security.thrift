/*
 * The printer's white list of addresses and its security settings.
 *
 * Every method takes the request envelope and answers with the response envelope; the caller
 * sets the field of its method and the printer answers in the field with the same id.
 * The generated code lives in qv::rpc::gen; libqv-rpc puts the system's own deadline-bounded
 * client and aliases of the generated names into qv::rpc.
 */

include "Model.thrift"

namespace cpp qv.rpc.gen

service SecurityServer {
    Model.ResponseContext getWhiteList(1: Model.RequestContext request),
    Model.ResponseContext setWhiteList(1: Model.RequestContext request),
    Model.ResponseContext getSecuritySettings(1: Model.RequestContext request),
    Model.ResponseContext setSecuritySettings(1: Model.RequestContext request)
}
