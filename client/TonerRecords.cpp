#include "TonerRecords.h"

#include <QJsonArray>

int jsonWholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    if (number < -2147483648.0 || number > 2147483647.0 ||
        static_cast<double>(static_cast<qint64>(number)) != number) {
        return 0;
    }
    return static_cast<int>(number);
}

QList<TonerRecord> readTonerRecords(const QJsonObject& deviceInfo) {
    QList<TonerRecord> toners;
    const QJsonArray list =
        deviceInfo.value(QLatin1String("tonerGroup")).toObject().value(QLatin1String("toners")).toArray();
    for (const QJsonValue& element : list) {
        const QJsonObject object = element.toObject();
        TonerRecord toner;
        toner.tonerId = object.value(QLatin1String("tonerId")).toString();
        toner.tonerModel = object.value(QLatin1String("tonerModel")).toString();
        toner.tonerColor = object.value(QLatin1String("tonerColor")).toString();
        toner.tonerDescription = object.value(QLatin1String("tonerDescription")).toString();
        toner.maxCapacity = jsonWholeNumber(object.value(QLatin1String("maxCapacity")));
        toner.suppliesLevel = jsonWholeNumber(object.value(QLatin1String("suppliesLevel")));
        if (!toner.tonerColor.isEmpty()) {
            toners.append(toner);
            if (toners.size() == kMaxTonerRecords) {
                break;
            }
        }
    }
    return toners;
}
