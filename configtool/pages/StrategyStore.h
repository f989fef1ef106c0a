#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The strategy addresses in the encrypted local file "strategy.db", on the application's default
// database connection. A list result of the one text "error" means the operation failed.
class StrategyStore {
public:
    StrategyStore();

    bool insertStrategy(const QString& path, const QString& address);
    // Deletes these addresses; returns the ones that remain (empty when there is no file).
    QStringList deleteStrategies(const QString& path, const QStringList& addresses);
    QStringList selectStrategies(const QString& path);

private:
    // Opens the file at path; false (logged) when it cannot be opened. A success is logged when
    // announce is set.
    bool openFile(const QString& path, bool announce = true);
    QStringList listAndClose();

    QSqlDatabase database;
};
