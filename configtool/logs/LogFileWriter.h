#pragma once

#include "LogColumns.h"

#include <QList>
#include <QString>
#include <QVariant>

class QWidget;

namespace qv::logs {

enum class LogFileKind { Csv, Xlsx };

// The path with ".csv" or ".xlsx" appended unless the suffix occurs after its first character.
QString completeExtension(const QString& path, LogFileKind kind);

// One CSV field (RFC 4180), with the characters XML forbids dropped as in the workbook (NUL, the
// other controls but TAB, LF and CR, U+FFFE, U+FFFF, broken surrogate pairs): quoted when it holds a
// comma, a quote or a line break.
// An outside text that a spreadsheet would run as a formula ("=", "+", "-", "@", a TAB or a CR and
// more) gains a leading apostrophe.
QString csvField(const QString& text, bool outsideText);

enum class WriteResult { Written, NotCreated, NotWritten };

// Writes the header and the rows into path as it stands. The CSV text is in the locale's encoding;
// the workbook holds the titles in row 1 and the rows below, every cell a string that reads back as
// given, but for the characters XML forbids, and cut at the format's 32,767 characters. An existing
// file is replaced only once the new one is complete; a file that could not be written whole is
// NotWritten.
WriteResult writeLogCsv(const QString& path, const QVector<LogColumn>& columns, const QList<QVariant>& rows,
                        bool local);
WriteResult writeLogXlsx(const QString& path, const QVector<LogColumn>& columns, const QList<QVariant>& rows,
                         bool local);

// The views' writers: completes the extension, writes the log type's file and tells the user the
// outcome in a box under parent.
void writeLogFile(QWidget* parent, LogFileKind kind, const QString& path, int logType,
                  const QList<QVariant>& rows, bool local);

} // namespace qv::logs
