#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

// One toner cartridge of a printer's device-information reply.
struct TonerRecord {
    QString tonerId;
    QString tonerModel;
    QString tonerColor;
    QString tonerDescription;
    int maxCapacity = 0;
    int suppliesLevel = 0;
};

// A whole JSON number within 32 bits; anything else is 0.
int jsonWholeNumber(const QJsonValue& value);
// A whole JSON number that a double holds exactly (no more than 2^53 either way), such as a byte
// count past 4 GiB; anything else is 0.
qint64 jsonWholeNumber64(const QJsonValue& value);

// No printer has more cartridges than this; a reply that lists more must not decide how many rows a
// window builds.
constexpr int kMaxTonerRecords = 16;

// The first kMaxTonerRecords cartridges of "tonerGroup"/"toners" that name a colour, in order; wrong
// types read as empty texts and zeros.
QList<TonerRecord> readTonerRecords(const QJsonObject& deviceInfo);
