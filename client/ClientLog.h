#pragma once

#include <QString>

// The windowed programs' debug line for an operation: "[", the local time, ", ", the operation's
// name, "]" and the message, streamed item by item into qDebug (category "default").
void logOperation(const char* operation, const char* message);
void logOperation(const char* operation, const QString& message);
