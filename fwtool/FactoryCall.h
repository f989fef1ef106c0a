#pragma once

#include <QByteArray>

class DeviceLink;

// One call of the printer's factory function over the device link's connector.
class FactoryCall {
public:
    FactoryCall(DeviceLink* link, int timeoutSeconds) : link_(link), timeoutSeconds_(timeoutSeconds) {}

    // -1 when the call did not complete (a link that failed is reset for the next call); otherwise
    // the printer's result code, with its outputParam whatever that code.
    int call(const QByteArray& functionName, const QByteArray& inputParam, const QByteArray& inputParamData,
             QByteArray& outputParam);
    // The same without input data; the outputs are written only on result code 0.
    int callForData(const QByteArray& functionName, const QByteArray& inputParam, QByteArray& outputParamData,
                    QByteArray& outputParam);

private:
    DeviceLink* link_;
    int timeoutSeconds_;
};
