/*
 * Defines which columns each log type has and how a row value becomes text. A caller takes the
 * columns from viewColumns or fileColumns and passes each one with a row to cellText, which looks
 * the value up by the column's key and applies its rule. Views can shorten that text further with
 * shownCellText, while the file writers use it whole.
 */
#include "LogColumns.h"

#include "GlobalError.h"
#include "LogQuery.h"
#include "SetwrightGlobals.h"
#include "Utils.h"

#include <QVariantMap>

namespace qv::logs {

namespace {

using R = CellRule;

// The view and the file share this list and its order. They differ in the client title and in the
// pages rule: a row without pages gives "0" under Count but an empty cell under Text.
QVector<LogColumn> printColumns(const QString& clientTitle, CellRule pagesRule) {
    return {{QStringLiteral("发起时间"), QStringLiteral("beginTime"), R::Time},
            {QStringLiteral("完成时间"), QStringLiteral("endTime"), R::Time},
            {QStringLiteral("作业名称"), QStringLiteral("name"), R::Text},
            {QStringLiteral("客户机IP"), QStringLiteral("clientIp"), R::Text},
            {clientTitle, QStringLiteral("clientName"), R::Text},
            {QStringLiteral("设备名称"), QStringLiteral("deviceName"), R::Text},
            {QStringLiteral("打印方式"), QStringLiteral("deviceIp"), R::Text},
            {QStringLiteral("设备mac"), QStringLiteral("deviceMac"), R::Text},
            {QStringLiteral("纸型"), QStringLiteral("paperType"), R::Text},
            {QStringLiteral("页数"), QStringLiteral("pages"), pagesRule},
            {QStringLiteral("份数"), QStringLiteral("copies"), R::Count},
            {QStringLiteral("是否双面"), QStringLiteral("duplex"), R::Duplex},
            {QStringLiteral("是否彩色"), QStringLiteral("color"), R::Colour},
            {QStringLiteral("打印结果"), QStringLiteral("result"), R::Text}};
}

QVector<LogColumn> userColumns() {
    return {{QStringLiteral("时间"), QStringLiteral("operTime"), R::Time},
            {QStringLiteral("用户名"), QStringLiteral("userName"), R::Text},
            {QStringLiteral("事件类型"), QStringLiteral("eventType"), R::Text},
            {QStringLiteral("事件"), QStringLiteral("event"), R::Text},
            {QStringLiteral("结果"), QStringLiteral("resultCode"), R::UserLogResult},
            {QStringLiteral("设备Mac"), QStringLiteral("deviceMac"), R::Text}};
}

// The time converts from UTC even for rows of a local database, unlike in the print and user logs.
QVector<LogColumn> trustedColumns(const QString& timeTitle) {
    return {{timeTitle, QStringLiteral("operTime"), R::UtcTime},
            {QStringLiteral("度量对象"), QStringLiteral("target"), R::Text},
            {QStringLiteral("度量类型"), QStringLiteral("meaType"), R::Text},
            {QStringLiteral("度量基准值"), QStringLiteral("baseValue"), R::Text},
            {QStringLiteral("度量测量值"), QStringLiteral("meaValue"), R::Text},
            {QStringLiteral("度量比较结果"), QStringLiteral("meaResult"), R::Text},
            {QStringLiteral("设备Mac"), QStringLiteral("deviceMac"), R::Text}};
}

QVector<LogColumn> faultColumns(CellRule timeRule) {
    return {{QStringLiteral("时间"), QStringLiteral("errorTime"), timeRule},
            {QStringLiteral("作业名称"), QStringLiteral("jobInfo"), R::Text},
            {QStringLiteral("故障信息"), QStringLiteral("errorInfo"), R::Text}};
}

} // namespace

QVector<LogColumn> viewColumns(int logType) {
    switch (logType) {
    case PrintLog:
        return printColumns(QStringLiteral("用户名"), R::Count);
    case UserLog:
        return userColumns();
    case TrustedMeasurementLog:
        return trustedColumns(QStringLiteral("时间"));
    // Any type not named above, an unknown number included, gets the fault columns.
    default:
        return faultColumns(R::Time);
    }
}

// The files differ from the views in a few titles and rules; the fault file always converts.
QVector<LogColumn> fileColumns(int logType) {
    switch (logType) {
    case PrintLog:
        return printColumns(QStringLiteral("客户机名称"), R::Text);
    case UserLog:
        return userColumns();
    case TrustedMeasurementLog:
        return trustedColumns(QStringLiteral("操作时间"));
    default:
        return faultColumns(R::UtcTime);
    }
}

// The CSV writer uses this to decide on a leading apostrophe: a Text cell "=1+1" is written as
// "'=1+1", while cells of the other rules keep their first character.
bool isOutsideText(CellRule rule) {
    return rule == R::Text;
}

QString cellText(const LogColumn& column, const QVariant& row, bool local) {
    // A row that is no map or lacks the key gives an invalid value, which reads as empty text or
    // as 0. A missing duplex or colour therefore shows the text for 0.
    const QVariant value = row.toMap().value(column.key);
    switch (column.rule) {
    case R::Text:
        return value.toString();
    case R::Time:
        return local ? value.toString() : utcToLocalTime(value.toString());
    case R::UtcTime:
        return utcToLocalTime(value.toString());
    case R::Count:
        return QString::number(value.toLongLong());
    case R::Duplex: {
        const qint64 duplex = value.toLongLong();
        // Both 1 and 2 mean double-sided; a value such as 3 shows the missing-value text.
        return duplex == 0                  ? QStringLiteral("单面")
               : duplex == 1 || duplex == 2 ? QStringLiteral("双面")
                                            : missingValueText;
    }
    case R::Colour: {
        const qint64 colour = value.toLongLong();
        return colour == 0 ? QStringLiteral("黑白") : colour == 1 ? QStringLiteral("彩色") : missingValueText;
    }
    case R::UserLogResult: {
        // A code beyond an int is no code of the table, never the one its low bits make.
        const qint64 code = value.toString().toLongLong();
        // 4294967296 would narrow to 0, which differs from the code, so -1 is looked up instead.
        // Text that is not a number has already become 0.
        return qv::GlobalError::logResultString(code == static_cast<int>(code) ? static_cast<int>(code) : -1);
    }
    }
    return QString();
}

// A text of 130 characters comes out as 120 and the ellipsis, 121 in all; one of exactly 120 gets
// no ellipsis. If the cut falls inside a surrogate pair, 119 and the ellipsis remain.
QString shownCellText(const QString& text) {
    QString shown = text.size() > kShownCellCharacters ? text.left(kShownCellCharacters) : text;
    // A cut between the halves of a surrogate pair would leave half a character.
    if (shown.size() < text.size() && shown.at(shown.size() - 1).isHighSurrogate()) {
        shown.chop(1);
    }
    // One line per row: the line breaks of a printer's text show as blanks.
    for (QChar& character : shown) {
        // The control category also covers tabs and NUL. Each character is replaced by one blank,
        // so "\r\n" becomes two.
        if (character.category() == QChar::Other_Control || character == QChar::LineSeparator ||
            character == QChar::ParagraphSeparator) {
            character = QLatin1Char(' ');
        }
    }
    // The length comparison still tells whether the text was cut, because the loop above never
    // changes the length. The ellipsis must therefore come last.
    if (shown.size() < text.size()) {
        shown += QChar(0x2026);
    }
    return shown;
}

} // namespace qv::logs
