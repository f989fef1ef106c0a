#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

namespace qv::logs {

// How a column turns a row value into its text.
enum class CellRule {
    Text,
    // UTC from the printer, shown in local time; stored as it stands in the local databases.
    Time,
    // UTC whatever the source.
    UtcTime,
    Count,
    Duplex,
    Colour,
    UserLogResult,
};

struct LogColumn {
    QString title;
    QString key;
    CellRule rule;
};

// The columns of a log type (LogType) as the views show them, and as the files are written.
QVector<LogColumn> viewColumns(int logType);
QVector<LogColumn> fileColumns(int logType);

// The text of one cell; local: the rows come from a local database.
QString cellText(const LogColumn& column, const QVariant& row, bool local);
// A cell of a view shows at most this many characters of its text; the whole text goes to the files
// and stays with the cell (kWholeTextRole).
constexpr int kShownCellCharacters = 120;
constexpr int kWholeTextRole = Qt::UserRole + 1;
// The text a view's cell shows: one line, cut to the bound with an ellipsis.
QString shownCellText(const QString& text);

// Whether the rule's text came from the printer or a user rather than from a fixed table.
bool isOutsideText(CellRule rule);

} // namespace qv::logs
