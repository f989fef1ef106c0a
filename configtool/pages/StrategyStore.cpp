/*
 * Keeps strategy addresses in a one-column table that is reached through the SQLITECIPHER driver.
 * The constructor registers the connection and sets its password; each public call then points it
 * at the given path, opens it, works and closes it, so that no file stays open between calls.
 * Deleting and listing both end in listAndClose, which does the closing for them. insertStrategy
 * creates a missing file, while the other two answer with an empty list.
 */
#include "StrategyStore.h"

#include "SharedSettings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

StrategyStore::StrategyStore() {
    qDebug() << QSqlDatabase::drivers();
    // No connection name is given, so this registers the default connection, and constructing
    // another StrategyStore replaces the one registered before.
    database = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"));
    // The local databases' shared password setting.
    database.setPassword(SharedSettings::instance().databasePassword());
}

bool StrategyStore::openFile(const QString& path, bool announce) {
    // A changed name takes effect only at the next open, so it is set first and the callers leave
    // the connection closed behind them.
    database.setDatabaseName(path);
    if (!database.open()) {
        qDebug() << "Error: Failed to connect database." << database.lastError();
        return false;
    }
    if (announce) {
        qDebug() << "Succeed to connect database.";
    }
    return true;
}

bool StrategyStore::insertStrategy(const QString& path, const QString& address) {
    // Has to be asked before the open, which creates a missing file: afterwards the file would
    // seem to have been there and the table would not be created.
    const bool fresh = !QFileInfo::exists(path);
    if (fresh) {
        // SQLite creates the file but not the directories that lead to it.
        QDir().mkpath(QFileInfo(path).absolutePath());
    }
    // Only a database that was there already is announced as connected; this open makes a new one.
    if (!openFile(path, !fresh)) {
        return false;
    }
    if (fresh) {
        QSqlQuery create(database);
        // UNIQUE makes the insert of an address that is already stored fail, and insertStrategy
        // then returns false.
        if (!create.exec(QStringLiteral("create table Strategy(IP TEXT NOT NULL UNIQUE)"))) {
            database.close();
            qDebug() << "Error: Failed to create table." << database.lastError();
            return false;
        }
    }
    bool inserted = false;
    {
        // The query sits in a block of its own so that it is destroyed before the connection is
        // closed.
        QSqlQuery insert(database);
        insert.prepare(QStringLiteral("INSERT INTO [Strategy] ([IP]) VALUES(?)"));
        insert.addBindValue(address);
        inserted = insert.exec();
        if (!inserted) {
            qDebug() << insert.lastError();
        }
    }
    database.close();
    return inserted;
}

// Expects an open connection and closes it whether or not the select worked.
QStringList StrategyStore::listAndClose() {
    QStringList result;
    {
        QSqlQuery select(database);
        if (select.exec(QStringLiteral("SELECT * FROM [Strategy]"))) {
            while (select.next()) {
                result.append(select.value(0).toString());
            }
        } else {
            qDebug() << select.lastError();
            result.append(QStringLiteral("error"));
        }
    }
    database.close();
    return result;
}

QStringList StrategyStore::deleteStrategies(const QString& path, const QStringList& addresses) {
    if (!QFileInfo::exists(path)) {
        return {};
    }
    if (!openFile(path)) {
        return {QStringLiteral("error")};
    }
    // With no addresses there is nothing to delete, and the call merely lists the table.
    if (!addresses.isEmpty()) {
        QStringList marks;
        for (int i = 0; i < addresses.size(); ++i) {
            // One placeholder for each address: three addresses give "in (?,?,?)". The values are
            // bound separately and do not become part of the SQL text.
            marks.append(QStringLiteral("?"));
        }
        QSqlQuery remove(database);
        remove.prepare(
            QStringLiteral("DELETE FROM [Strategy] WHERE [IP] in (%1)").arg(marks.join(QLatin1Char(','))));
        for (const QString& address : addresses) {
            remove.addBindValue(address);
        }
        if (!remove.exec()) {
            qDebug() << remove.lastError();
            // The query is still in scope here, so it is finished explicitly before the close.
            remove.finish();
            database.close();
            return {QStringLiteral("error")};
        }
    }
    return listAndClose();
}

QStringList StrategyStore::selectStrategies(const QString& path) {
    if (!QFileInfo::exists(path)) {
        return {};
    }
    if (!openFile(path)) {
        return {QStringLiteral("error")};
    }
    return listAndClose();
}
