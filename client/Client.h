#pragma once

#include "ClientLog.h"
#include "Connector.h"

#include "LinkControl.h"

#include "Model_types.h"
#include "ResponseFields.h"
#include "SyncServiceClient.h"

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocol.h>

#include <QString>

#include <memory>
#include <stdexcept>

// The base of the RPC wrappers: one wrapper per multiplexed service, each method one call over
// the connector. A method returns 0 when the printer answered the call (its own result code is in
// the response), -1 when the link did not open or the call failed, -2 when the connector stayed
// in use; the caller's response is written only on 0.
class Client {
public:
    // The generated clients' deadline of a call.
    static constexpr int kCallTimeoutSeconds = 60;
    // The log text of a reply that carries no response for the called method.
    static constexpr const char* kMissingResponseText = "No response in the reply";

    explicit Client(std::shared_ptr<Connector> connector);
    virtual ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

protected:
    // How a failure's Thrift exception is logged: by the message of its Thrift base part, or by
    // its own what() text.
    enum class ThriftText { BaseMessage, OwnText };

    // The binary protocol over the connector's transport, multiplexed under serviceName unless it
    // is empty; null without a connector.
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol(const char* serviceName) const;

    // The generated client of a service over protocol(serviceName), with its call deadline; at
    // the deadline it shuts the connector's link down.
    template <class Generated>
    std::shared_ptr<Generated> makeClient(const char* serviceName, int timeoutSeconds) const {
        const auto shared = protocol(serviceName);
        if (!shared) {
            return nullptr;
        }
        auto client = std::make_shared<Generated>(shared, timeoutSeconds);
        client->setLinkShutdown(
            [link = connector->transport()] { return apache::thrift::transport::shutdownLink(*link); });
        return client;
    }

    // One wrapper call: take the connector, send args under the method's envelope field, copy
    // the method's response out of the reply, give the connector back.
    template <class Service, class Args, class Response>
    int call(Service* service, const char* logName,
             void (qv::rpc::model::RequestContext::*setArgs)(const Args&),
             void (Service::*method)(qv::rpc::model::ResponseContext&, const qv::rpc::model::RequestContext&),
             const Args& args, Response& response, ThriftText thriftText = ThriftText::BaseMessage);

    std::shared_ptr<Connector> connector;

private:
    // Holds the connector from a successful acquire; gives it back with force on any way out
    // that did not release it, an unexpected exception included.
    class Use {
    public:
        Use(Connector& connector, const QString& ownerId) : connector_(connector), ownerId_(ownerId) {}
        ~Use() {
            if (held_) {
                connector_.release(ownerId_, true);
            }
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        void release(bool force) {
            held_ = false;
            connector_.release(ownerId_, force);
        }
        // The call's worker still uses the link: it is given back, and closed, once the worker
        // has returned; until then the next caller finds it in use.
        void releaseAfter(const qv::rpc::SyncServiceClient::LeftBehind& call,
                          std::shared_ptr<Connector> connector) {
            held_ = false;
            // A copy of its own, as it may end on the worker's thread.
            call.whenEnded(
                [connector = std::move(connector), ownerId = QString(ownerId_.constData(), ownerId_.size())] {
                    connector->release(ownerId, true);
                });
        }

    private:
        Connector& connector_;
        const QString& ownerId_;
        bool held_ = true;
    };
};

template <class Service, class Args, class Response>
int Client::call(Service* service, const char* logName,
                 void (qv::rpc::model::RequestContext::*setArgs)(const Args&),
                 void (Service::*method)(qv::rpc::model::ResponseContext&,
                                         const qv::rpc::model::RequestContext&),
                 const Args& args, Response& response, ThriftText thriftText) {
    if (!connector || service == nullptr) {
        logOperation(logName, "No printer link");
        return -1;
    }
    QString ownerId;
    const int acquired = connector->acquire(ownerId);
    if (acquired != 0) {
        return acquired;
    }
    Use use(*connector, ownerId);
    try {
        qv::rpc::model::RequestContext request;
        qv::rpc::model::ResponseContext reply;
        (request.*setArgs)(args);
        (service->*method)(reply, request);
        if (qv::rpc::ResponseFields::take(reply, response)) {
            use.release(false);
            return 0;
        }
        logOperation(logName, kMissingResponseText);
    } catch (const qv::rpc::SyncServiceClient::LeftBehind& e) {
        logOperation(logName, e.what());
        use.releaseAfter(e, connector);
        return -1;
    } catch (const apache::thrift::TException& e) {
        logOperation(logName, thriftText == ThriftText::OwnText ? e.what() : e.TException::what());
    } catch (const std::runtime_error& e) {
        logOperation(logName, e.what());
    }
    use.release(true);
    return -1;
}
