/*
 * The printer's logs, and the logger configuration service that extends the log service.
 *
 * Every method takes the request envelope and answers with the response envelope; the caller
 * sets the field of its method and the printer answers in the field with the same id.
 * The generated code lives in qv::rpc::gen; libqv-rpc puts the system's own deadline-bounded
 * client and aliases of the generated names into qv::rpc.
 */

include "Model.thrift"

namespace cpp qv.rpc.gen

service LogServer {
    Model.ResponseContext queryLog(1: Model.RequestContext request),
    Model.ResponseContext exportLog(1: Model.RequestContext request),
    Model.ResponseContext deleteLog(1: Model.RequestContext request)
}

service LoggerServer extends LogServer {
    Model.ResponseContext getLoggerConfig(1: Model.RequestContext request),
    Model.ResponseContext setLoggerConfig(1: Model.RequestContext request)
}
