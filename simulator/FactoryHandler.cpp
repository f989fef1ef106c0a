/*
 * Runs a named factory function on the printer state and returns its code with whatever text and
 * data it produced. A job id fault only rewrites the finished reply, so the work behind it has
 * still been done.
 */
#include "FactoryHandler.h"

#include "JsonText.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;

namespace {

// The reply with its function object's "jobID" replaced, or dropped when jobId is none.
std::string withJobId(const std::string& outputParam, const std::string& function,
                      const std::optional<std::string>& jobId) {
    Json::Value reply;
    // The order matters, since indexing by name needs an object. Text of another shape is returned
    // unchanged.
    if (!JsonText::parse(outputParam, reply) || !reply.isObject() || !reply[function].isObject()) {
        return outputParam;
    }
    // With function "f", {"f":{"jobID":"7"}} and a jobId of "9" give {"f":{"jobID":"9"}}; with
    // none, {"f":{}}.
    if (jobId) {
        reply[function]["jobID"] = *jobId;
    } else {
        reply[function].removeMember("jobID");
    }
    return JsonText::compact(reply);
}

} // namespace

// The factory service carries no session token: the service tool reaches it over its own link.
void FactoryHandler::factoryFunction(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.factoryFunctionArgs;
    // The function name goes along so that fault rules can select on it.
    Call call = begin("factoryFunction", std::string(), in.__isset.factoryFunctionArgs, args.functionName);
    call.entry.extra["function"] = args.functionName;
    qv::rpc::model::FactoryFunctionResponse response;
    if (!answered(call, response)) {
        // Keeps a parameter that was not sent distinct from one sent empty.
        const std::optional<std::string> input =
            args.__isset.inputParam ? std::optional<std::string>(args.inputParam) : std::nullopt;
        const PrinterState::FactoryReply reply =
            state().factoryFunction(args.functionName, input, args.inputParamData);
        response.resultCode = code(reply.code);
        if (reply.outputParam) {
            response.__set_outputParam(
                call.fault && call.fault->action == FaultInjector::Action::JobId
                    ? withJobId(*reply.outputParam, args.functionName, call.fault->jobId)
                    : *reply.outputParam);
        }
        if (reply.outputData) {
            response.__set_outputParamData(*reply.outputData);
        }
    }
    finish(call, out, response, &ResponseContext::__set_factoryFunctionResponse);
}
