/*
 * Stamps an operation's message with the local time, to the millisecond, and streams it to qDebug.
 */
#include "ClientLog.h"

#include <QDateTime>
#include <QDebug>

namespace {

QString now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

} // namespace

void logOperation(const char* operation, const char* message) {
    qDebug() << "[" << now() << ", " << operation << "]" << message;
}

// QDebug puts a QString in quotation marks, so this message prints quoted, unlike the const char*
// overload's.
void logOperation(const char* operation, const QString& message) {
    qDebug() << "[" << now() << ", " << operation << "]" << message;
}
