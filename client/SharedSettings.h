#pragma once

#include <QMap>
#include <QString>

// The values every windowed program shares with the printers: the built-in key, the password of the
// local databases and the built-in accounts' identifiers. Each has the system's default; a site
// names other values in the settings file (QV_CLIENT_CONF, or client.conf in the system's settings
// folder), read once per process.
class SharedSettings {
public:
    static const SharedSettings& instance();

    // Reads the file at path over the defaults; a missing file leaves the defaults.
    explicit SharedSettings(const QString& path);

    // 16 pairs of lower-case hexadecimal digits separated by single blanks.
    QString builtInKeyText() const { return builtInKeyText_; }
    QString databasePassword() const { return databasePassword_; }
    // The identifier of a built-in account, or the empty text for any other name.
    QString accountIdentifier(const QString& account) const { return accounts_.value(account); }
    const QMap<QString, QString>& accounts() const { return accounts_; }

    static QString defaultPath();

    // The text form of TIMESTAMP values in the local databases: SQLite's own date-time form, in
    // local time, the form of the log queries' bounds, so that stored times and bounds order alike
    // as texts.
    static QString timestampFormat() { return QStringLiteral("yyyy-MM-dd HH:mm:ss"); }

private:
    QString builtInKeyText_;
    QString databasePassword_;
    QMap<QString, QString> accounts_;
};
