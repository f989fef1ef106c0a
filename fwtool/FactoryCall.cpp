/*
 * Sends one named request to the printer and tells two outcomes apart: a call that did not
 * complete gives -1, a completed one gives the printer's own result code. Both public methods fill
 * an argument record and pass it to callFactory, which takes the connector from the device link
 * and resets the link after a -1.
 */
#include "FactoryCall.h"

#include "DeviceLink.h"

#include "FactoryClient.h"

using qv::rpc::model::FactoryFunctionArgs;
using qv::rpc::model::FactoryFunctionResponse;

namespace {

// A non-zero result other than -1 leaves the connectors in place, though both callers still report
// it as -1.
int callFactory(DeviceLink* link, int timeoutSeconds, const FactoryFunctionArgs& args,
                FactoryFunctionResponse& response) {
    // Made anew for each call, so the client picks up the connector built after a reset.
    FactoryClient client(link->connector(), timeoutSeconds);
    const int result = client.factoryFunction(args, response);
    if (result == -1) {
        // The next call builds and opens a new chain.
        link->resetConnectors();
    }
    return result;
}

} // namespace

int FactoryCall::call(const QByteArray& functionName, const QByteArray& inputParam,
                      const QByteArray& inputParamData, QByteArray& outputParam) {
    // Tested before callFactory, which dereferences the link unchecked.
    if (link_ == nullptr) {
        return -1;
    }
    FactoryFunctionArgs args;
    args.__set_functionName(functionName.toStdString());
    args.__set_inputParam(inputParam.toStdString());
    args.__set_inputParamData(inputParamData.toStdString());
    FactoryFunctionResponse response;
    if (callFactory(link_, timeoutSeconds_, args, response) != 0) {
        return -1;
    }
    outputParam = QByteArray::fromStdString(response.outputParam);
    return static_cast<int>(response.resultCode);
}

int FactoryCall::callForData(const QByteArray& functionName, const QByteArray& inputParam,
                             QByteArray& outputParamData, QByteArray& outputParam) {
    if (link_ == nullptr) {
        return -1;
    }
    FactoryFunctionArgs args;
    args.__set_functionName(functionName.toStdString());
    args.__set_inputParam(inputParam.toStdString());
    FactoryFunctionResponse response;
    if (callFactory(link_, timeoutSeconds_, args, response) != 0) {
        return -1;
    }
    if (response.resultCode == 0) {
        outputParamData = QByteArray::fromStdString(response.outputParamData);
        outputParam = QByteArray::fromStdString(response.outputParam);
    }
    return static_cast<int>(response.resultCode);
}
