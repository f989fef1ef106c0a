// A log search's result text from the printer or a local database, in either shape, read as the log
// views read it and turned into the cells of the view and of the exported files. The first byte
// chooses the shape, the source and the log type.
#include "FuzzApplication.h"
#include "logs/LogColumns.h"
#include "logs/LogQuery.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qv::logs;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t choice = data[0];
    const bool legacy = (choice & 1) != 0;
    const bool local = (choice & 2) != 0;
    const int logType = (choice >> 2) & 3;
    const QByteArray text = resultBytes(std::string(reinterpret_cast<const char*>(data + 1), size - 1));

    QString message;
    QList<QVariant> rows;
    const int outcome =
        legacy ? parseLegacyLogResult(text, message, rows) : parseLogResult(text, message, rows);
    if (outcome != RowsRead) {
        if (!rows.isEmpty()) {
            std::abort();
        }
        return 0;
    }
    for (const QVector<LogColumn>& columns : {viewColumns(logType), fileColumns(logType)}) {
        for (const QVariant& row : rows) {
            for (const LogColumn& column : columns) {
                cellText(column, row, local);
            }
        }
    }
    (void)pageCount(rows.size());
    return 0;
}
