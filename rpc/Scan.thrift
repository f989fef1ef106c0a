/*
 * Named scan functions of the printer.
 *
 * Every method takes the request envelope and answers with the response envelope; the caller
 * sets the field of its method and the printer answers in the field with the same id.
 * The generated code lives in qv::rpc::gen; libqv-rpc puts the system's own deadline-bounded
 * client and aliases of the generated names into qv::rpc.
 */

include "Model.thrift"

namespace cpp qv.rpc.gen

service ScanServer {
    Model.ResponseContext scanFunction(1: Model.RequestContext request)
}
