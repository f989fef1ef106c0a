/*
 * Borrows the current login's connector on a worker thread and hands it straight back, turning the
 * acquire result into one of two signals.
 */
#include "OpenServer.h"

#include "Connector.h"
#include "LoginContext.h"

OpenServer::OpenServer(QObject* parent) : QThread(parent) {}

OpenServer::~OpenServer() {
    // Destroying a running QThread is fatal in Qt, so this blocks until run has returned.
    wait();
}

void OpenServer::run() {
    std::shared_ptr<Connector> connector;
    if (const QSharedPointer<LoginContext> context = processLoginContext()) {
        connector = context->createConnector();
    }
    QString ownerId;
    // No connector is a link that did not open.
    const int result = connector ? connector->acquire(ownerId) : -1;
    if (result == 0) {
        connector->release(ownerId, false);
        emit finished();
        return;
    }
    // Other non-zero results leave the recorded connectors in place.
    if (result == -1) {
        if (const QSharedPointer<LoginContext> context = processLoginContext()) {
            context->clearConnectors();
        }
    }
    emit jobFailed();
}
