/*
 * Turns a day range and a keyword into the JSON text of a log query, and turns the JSON answer
 * back into rows. Both parsers share readDocument and takeRows and differ in how they recognise
 * success: by resultCode, or by okFlag and code. Nothing is kept between calls, and failures come
 * back as ParseOutcome values with a text in message.
 */
#include "LogQuery.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>
#include <QVariantMap>

namespace qv::logs {

namespace {

const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

// A day's first instant: where daylight saving starts at midnight, 00:00 does not exist that day
// (and Qt 5 puts it hours off), so the day begins at its first valid time.
QString dayStart(const QDate& day, bool toPrinter) {
    // The day is worked out in local time and converted afterwards: at UTC+8 a day starts at
    // 16:00:00 of the day before in the printer's text.
    const QDateTime local = day.startOfDay(Qt::LocalTime);
    return (toPrinter ? local.toUTC() : local).toString(QLatin1String(kTimeFormat));
}

QString parseFailureText() {
    return QCoreApplication::translate("LogQuery", "解析结果失败！");
}

QString noRowsText() {
    return QCoreApplication::translate("LogQuery", "未查询到数据！");
}

bool readDocument(const QByteArray& text, QString& message, QVariantMap& members) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        message += parseFailureText();
        return false;
    }
    // An array at the top level gives an empty map, not Unreadable: the code lookups then find
    // nothing and the parsers report Refused.
    members = document.isObject() ? document.object().toVariantMap() : QVariantMap();
    return true;
}

int takeRows(const QVariantMap& members, QString& message, QList<QVariant>& rows) {
    const QVariant result = members.value(QStringLiteral("result"));
    // A result that is missing or not a list counts as no rows; rows is emptied then, not left as
    // it was.
    rows = result.type() == QVariant::List ? result.toList() : QList<QVariant>();
    if (rows.isEmpty()) {
        message += noRowsText();
        return NoRows;
    }
    return RowsRead;
}

} // namespace

QString keywordKeyFor(int logType) {
    return logType == PrintLog ? QStringLiteral("clientIp") : QStringLiteral("userName");
}

QString buildLogQuery(int logType, const QDate& begin, const QDate& end, const QString& keywordKey,
                      const QString& keyword, bool toPrinter) {
    QJsonObject query;
    query.insert(QStringLiteral("logType"), logType);
    query.insert(QStringLiteral("beginTime"), dayStart(begin, toPrinter));
    // The end is the start of the day after, so begin equal to end still covers one whole day.
    query.insert(QStringLiteral("endTime"), dayStart(end.addDays(1), toPrinter));
    query.insert(QStringLiteral("limitRows"), QString());
    query.insert(QStringLiteral("limitOffset"), QString());
    query.insert(QStringLiteral("fields"), QString());
    query.insert(QStringLiteral("keyword"), QJsonObject{{keywordKey, keyword}});
    return QString::fromUtf8(QJsonDocument(query).toJson(QJsonDocument::Compact));
}

int parseLogResult(const QByteArray& text, QString& message, QList<QVariant>& rows) {
    QVariantMap members;
    if (!readDocument(text, message, members)) {
        return Unreadable;
    }
    // toString lets the number 0 and the text "0" both pass.
    if (members.value(QStringLiteral("resultCode")).toString() == QLatin1String("0")) {
        return takeRows(members, message, rows);
    }
    message = members.value(QStringLiteral("errorMsg")).toString();
    return Refused;
}

int parseLegacyLogResult(const QByteArray& text, QString& message, QList<QVariant>& rows) {
    QVariantMap members;
    if (!readDocument(text, message, members)) {
        return Unreadable;
    }
    // A missing okFlag reads as empty text and passes, leaving code to decide.
    if (members.value(QStringLiteral("okFlag")).toString() != QLatin1String("false") &&
        members.value(QStringLiteral("code")).toString() == QLatin1String("10000")) {
        return takeRows(members, message, rows);
    }
    message = members.value(QStringLiteral("errorMsg")).toString();
    return Refused;
}

QByteArray resultBytes(const std::string& text) {
    const std::string::size_type end = text.find('\0');
    return QByteArray(text.data(), static_cast<int>(end == std::string::npos ? text.size() : end));
}

int pageCount(int rowCount) {
    // 41 rows give 2 full pages and 1 for the rest, 3 in all; 40 rows give 2 and no rows give 0.
    return rowCount / kRowsPerPage + (rowCount % kRowsPerPage != 0 ? 1 : 0);
}

} // namespace qv::logs
