#pragma once

#include <QByteArray>
#include <QString>

// Small helpers the windowed programs share.

// Lower-case hexadecimal, one blank between bytes ("0a ff 3c").
QString toHexString(const QByteArray& bytes);
// The reverse of toHexString; extra blanks are tolerated, a part that is no hexadecimal number is
// logged and skipped.
QByteArray hexStringToBytes(const QString& text);
