#pragma once

#include <QDebug>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>

// The local locks listen on 127.0.0.1 and try once more after a refusal. 2: the first try
// listens; 1: the second; 0: neither.
inline int listenOnLoopbackTwice(QTcpServer& server, quint16 port) {
    if (server.listen(QHostAddress::LocalHost, port)) {
        qDebug() << "start listen success 2";
        return 2;
    }
    if (server.listen(QHostAddress::LocalHost, port)) {
        qDebug() << "start listen success";
        return 1;
    }
    return 0;
}

// The error box of a lock that could not listen. Nobody may be at the screen (the agent starts
// with the session): the box goes by itself after timeoutMs.
void showLockFailureBox(const QString& title, const QString& text, int timeoutMs);
