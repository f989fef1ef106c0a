#include "FactoryHandler.h"

using qv::rpc::model::RequestContext;
using qv::rpc::model::ResponseContext;

// The factory service carries no session token: the service tool reaches it over its own link.
void FactoryHandler::factoryFunction(ResponseContext& out, const RequestContext& in) {
    const auto& args = in.factoryFunctionArgs;
    Call call = begin("factoryFunction", std::string(), in.__isset.factoryFunctionArgs);
    call.entry.extra["function"] = args.functionName;
    qv::rpc::model::FactoryFunctionResponse response;
    if (!answered(call, response)) {
        const std::optional<std::string> input =
            args.__isset.inputParam ? std::optional<std::string>(args.inputParam) : std::nullopt;
        const PrinterState::FactoryReply reply =
            state().factoryFunction(args.functionName, input, args.inputParamData);
        response.resultCode = code(reply.code);
        if (reply.outputParam) {
            response.__set_outputParam(*reply.outputParam);
        }
        if (reply.outputData) {
            response.__set_outputParamData(*reply.outputData);
        }
    }
    finish(call, out, response, &ResponseContext::__set_factoryFunctionResponse);
}
