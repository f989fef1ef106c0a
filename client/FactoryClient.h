#pragma once

#include "Client.h"

#include "FactoryService.h"

#include <memory>

// The wrapper of the printer's factory service, whose call deadline its creator chooses.
class FactoryClient : public Client {
public:
    FactoryClient(std::shared_ptr<Connector> connector, int timeoutSeconds);
    ~FactoryClient() override;

    int factoryFunction(qv::rpc::model::FactoryFunctionArgs args,
                        qv::rpc::model::FactoryFunctionResponse& response);

private:
    std::shared_ptr<qv::rpc::FactoryServerClient> client;
};
