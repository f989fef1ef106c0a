/*
 * Reads toner cartridges out of a device's JSON reply without ever failing: whatever is missing or
 * of the wrong type becomes an empty text, a zero or a skipped entry.
 */
#include "TonerRecords.h"

#include <QJsonArray>

#include <climits>

int jsonWholeNumber(const QJsonValue& value) {
    const qint64 number = jsonWholeNumber64(value);
    // Out of range gives 0 instead of a wrapped number: 3000000000 is past INT_MAX (2147483647),
    // so it reads as 0.
    return number < INT_MIN || number > INT_MAX ? 0 : static_cast<int>(number);
}

qint64 jsonWholeNumber64(const QJsonValue& value) {
    // Past 2^53 a double no longer tells one whole number from the next.
    constexpr double kExact = 9007199254740992.0;
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    // The range test comes first because casting a double that qint64 can't hold is undefined;
    // written with "!", it also turns NaN away. The round trip then finds fractions: 12.5 becomes
    // 12, which differs, so the result is 0.
    if (!(number >= -kExact && number <= kExact) ||
        static_cast<double>(static_cast<qint64>(number)) != number) {
        return 0;
    }
    return static_cast<qint64>(number);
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
            // Counts only kept entries, so those without a colour don't use up the limit.
            if (toners.size() == kMaxTonerRecords) {
                break;
            }
        }
    }
    return toners;
}
