// The printer agent: a tray program for the logged-in user that lists the printers it finds and
// reports their status.

#include "AgentStartup.h"
#include "PrintAgentClient.h"
#include "SocketServerLock.h"
#include "StartupSettings.h"
#include "Utils.h"

#include <QApplication>
#include <QDebug>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
bool needMemory = false;
}

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    needMemory = needMemoryFromArguments(arguments);
    qDebug().nospace() << "need memory is " << (needMemory ? "true" : "false");

    QCoreApplication::setSetuidAllowed(true);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    makeDataFolders();
    loadAppFont();
    const auto translators = loadTranslators(app);
    const int port = readPort();

    auto lock = std::make_unique<SocketServerLock>(currentUserName(), QStringLiteral("agent"));
    if (port > 0) {
        lock->setPort(static_cast<quint16>(port));
    }
    if (lock->tryLock() != 0) {
        return 0;
    }
    int result = 0;
    {
        // The agent gives the lock up the moment the user quits it.
        PrintAgentClient::Options options;
        options.instanceLock = std::move(lock);
        PrintAgentClient client(std::move(options));
        result = QApplication::exec();
    }
    if (PrintAgentClient::workersLeftRunning()) {
        // A worker still waits on a printer or on CUPS: the program ends without it rather than
        // tear down what it uses.
        std::fflush(nullptr);
        ::_exit(result);
    }
    return result;
}
