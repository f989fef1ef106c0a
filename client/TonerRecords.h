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

// The cartridges of "tonerGroup"/"toners" that name a colour, in order; wrong types read as empty
// texts and zeros.
QList<TonerRecord> readTonerRecords(const QJsonObject& deviceInfo);
