#pragma once

#include <QJsonArray>
#include <QJsonObject>

// The rows of a printer's print log: `count` jobs of 2024-03-01 (UTC noon), each duplex mode in turn.
inline QJsonArray printLogRows(int count) {
    QJsonArray print;
    for (int i = 0; i < count; ++i) {
        print.append(QJsonObject{{"beginTime", "2024-03-01 12:00:00"},
                                 {"endTime", "2024-03-01 12:00:30"},
                                 {"name", QStringLiteral("job%1").arg(i)},
                                 {"clientIp", "10.0.0.5"},
                                 {"pages", i},
                                 {"copies", 1},
                                 {"duplex", i % 4},
                                 {"color", 0}});
    }
    return print;
}
