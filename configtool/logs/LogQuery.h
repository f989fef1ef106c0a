#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>

namespace qv::logs {

// The log types of the printer's log service and of the local log databases.
enum LogType { UserLog = 0, PrintLog = 1, TrustedMeasurementLog = 2, FaultLog = 3 };

// Outcomes of reading a result text.
enum ParseOutcome { RowsRead = 0, Refused = 1, Unreadable = 2, NoRows = 3 };

// The log query text: the days begin to end (both whole days, local calendar, each from its first
// valid instant), the one keyword
// member, compact JSON with sorted keys. toPrinter converts both times to UTC; the local databases
// take them in local time.
QString buildLogQuery(int logType, const QDate& begin, const QDate& end, const QString& keywordKey,
                      const QString& keyword, bool toPrinter);

// The keyword member of a log type: "clientIp" for the print log, "userName" for the others.
QString keywordKeyFor(int logType);

// Reads {"resultCode":0,"result":[...]} into rows. Refused and Unreadable leave rows as they were;
// the message gains the refusal text or the failure text.
int parseLogResult(const QByteArray& text, QString& message, QList<QVariant>& rows);
// The older shape {"okFlag":..,"code":10000,"result":[...],"errorMsg":..}.
int parseLegacyLogResult(const QByteArray& text, QString& message, QList<QVariant>& rows);

// The bytes of a result text up to its first NUL.
QByteArray resultBytes(const std::string& text);

// Pages of 20 rows.
constexpr int kRowsPerPage = 20;
int pageCount(int rowCount);

} // namespace qv::logs
