/*
 * Administration: versions, network, clock, upgrade, options, tables, connection test, settings page.
 *
 * Every method takes the request envelope and answers with the response envelope; the caller
 * sets the field of its method and the printer answers in the field with the same id.
 * The generated code lives in qv::rpc::gen; libqv-rpc puts the system's own deadline-bounded
 * client and aliases of the generated names into qv::rpc.
 */

include "Model.thrift"

namespace cpp qv.rpc.gen

service SystemServer {
    Model.ResponseContext getVersion(1: Model.RequestContext request),
    Model.ResponseContext getNetworkConfig(1: Model.RequestContext request),
    Model.ResponseContext setNetworkConfig(1: Model.RequestContext request),
    Model.ResponseContext syncTime(1: Model.RequestContext request),
    Model.ResponseContext getTime(1: Model.RequestContext request),
    Model.ResponseContext upgrade(1: Model.RequestContext request),
    Model.ResponseContext getBuffer(1: Model.RequestContext request),
    Model.ResponseContext getMeasureValue(1: Model.RequestContext request),
    Model.ResponseContext confirmUpgrade(1: Model.RequestContext request),
    Model.ResponseContext getOption(1: Model.RequestContext request),
    Model.ResponseContext setOption(1: Model.RequestContext request),
    Model.ResponseContext importTableData(1: Model.RequestContext request),
    Model.ResponseContext exportTableData(1: Model.RequestContext request),
    Model.ResponseContext testConnect(1: Model.RequestContext request),
    Model.ResponseContext printSettingPage(1: Model.RequestContext request)
}
