/*
 * Forwards the single factory request to the remote service through a typed client made in the
 * constructor, and hands the call's result back unchanged.
 */
#include "FactoryClient.h"

using qv::rpc::FactoryServerClient;
using qv::rpc::model::FactoryFunctionArgs;
using qv::rpc::model::FactoryFunctionResponse;
using qv::rpc::model::RequestContext;

FactoryClient::FactoryClient(std::shared_ptr<Connector> connector, int timeoutSeconds)
    : Client(std::move(connector)) {
    client = makeClient<FactoryServerClient>("FactoryService", timeoutSeconds);
}

FactoryClient::~FactoryClient() = default;

int FactoryClient::factoryFunction(FactoryFunctionArgs args, FactoryFunctionResponse& response) {
    // The name, the setter and the client method must belong together.
    return call(client.get(), "factoryFunction", &RequestContext::__set_factoryFunctionArgs,
                &FactoryServerClient::factoryFunction, args, response);
}
