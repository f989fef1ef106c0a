#include "Utils.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>

QString toHexString(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += QLatin1Char(' ');
        }
        text += QString::asprintf("%02x", static_cast<unsigned char>(bytes.at(i)));
    }
    return text;
}

QByteArray hexStringToBytes(const QString& text) {
    QByteArray bytes;
    const QStringList parts = text.simplified().split(QLatin1Char(' '));
    for (const QString& part : parts) {
        if (part.isEmpty()) {
            continue;
        }
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (!ok) {
            qCritical() << "invalid hex string: " << part;
            continue;
        }
        bytes.append(static_cast<char>(value & 0xff));
    }
    return bytes;
}
