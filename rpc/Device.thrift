/*
 * Status, identifier, information and settings of the printer itself.
 *
 * Every method takes the request envelope and answers with the response envelope; the caller
 * sets the field of its method and the printer answers in the field with the same id.
 * The generated code lives in qv::rpc::gen; libqv-rpc puts the system's own deadline-bounded
 * client and aliases of the generated names into qv::rpc.
 */

include "Model.thrift"

namespace cpp qv.rpc.gen

service DeviceServer {
    Model.ResponseContext getPrinterStatus(1: Model.RequestContext request),
    Model.ResponseContext getDeviceId(1: Model.RequestContext request),
    Model.ResponseContext getDeviceInfo(1: Model.RequestContext request),
    Model.ResponseContext getDeviceSettings(1: Model.RequestContext request),
    Model.ResponseContext setDeviceSettings(1: Model.RequestContext request)
}
