/*
 * Fills the key, database password and account identifiers with defaults, then lays the values of
 * an INI file over them. Since the defaults go in first, each early return leaves a complete
 * object. Each value is checked on its own, so one bad entry does not stop the others from being
 * taken. Most callers need just instance(), which reads the file at defaultPath().
 */
#include "SharedSettings.h"

#include "BuiltInKey.h"
#include "Utils.h"

#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#ifndef QV_CLIENT_CONF_PATH
// The build may define another path; this is the fallback.
#define QV_CLIENT_CONF_PATH "/etc/qvprint/client.conf"
#endif

namespace {

// Stand-ins with the identifiers' form; the real identifiers are secrets of each deployment and
// belong in the settings file.
const char* const kDefaultAccounts[][2] = {
    {"root", "00000000-0000-4000-8000-000000000001"},     {"secadm", "00000000-0000-4000-8000-000000000002"},
    {"auditadm", "00000000-0000-4000-8000-000000000003"}, {"logger", "00000000-0000-4000-8000-000000000004"},
    {"tester", "00000000-0000-4000-8000-000000000005"},   {"defaultUser", "defaultUser"},
};

// Takes lower-case digits in groups of 8-4-4-4-12; the UUID's version and variant digits are not
// checked.
bool isIdentifier(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return form.match(text).hasMatch();
}

// 16 bytes written as 32 hexadecimal digits, in pairs or not; empty for anything else.
QByteArray keyFromText(const QString& text) {
    // Fifteen pairs, each with an optional blank, and a last pair make 16 bytes. simplified()
    // first turns tabs and runs of blanks into single blanks, so "0A  1b" passes as "0A 1b" within
    // a key, while a pair split as "0 A" fails.
    static const QRegularExpression form(QStringLiteral("^(?:[0-9a-fA-F]{2} ?){15}[0-9a-fA-F]{2}$"));
    const QString simplified = text.simplified();
    if (!form.match(simplified).hasMatch()) {
        return QByteArray();
    }
    return QByteArray::fromHex(simplified.toLatin1());
}

} // namespace

const SharedSettings& SharedSettings::instance() {
    // Built on the first call, and C++ makes that initialisation thread-safe. Later edits of the
    // file or the environment variable have no effect until the process restarts.
    static const SharedSettings settings(defaultPath());
    return settings;
}

QString SharedSettings::defaultPath() {
    const QString fromEnvironment = qEnvironmentVariable("QV_CLIENT_CONF");
    // A variable that is set but empty counts as not set.
    return fromEnvironment.isEmpty() ? QStringLiteral(QV_CLIENT_CONF_PATH) : fromEnvironment;
}

SharedSettings::SharedSettings(const QString& path)
    : builtInKeyText_(toHexString(QByteArray(reinterpret_cast<const char*>(qv::kBuiltInKey.data()),
                                             static_cast<int>(qv::kBuiltInKey.size())))),
      databasePassword_(QStringLiteral("tovreq")) {
    for (const auto& account : kDefaultAccounts) {
        accounts_.insert(QString::fromLatin1(account[0]), QString::fromLatin1(account[1]));
    }
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return;
    }
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        qWarning() << "client settings: cannot read" << path << "- using the defaults";
        return;
    }
    // A value that is present but unusable is named in the log (never the value itself) and the
    // default kept, so that a typing error cannot lock every program out of the printers.
    if (file.contains(QStringLiteral("builtin_key"))) {
        const QByteArray key = keyFromText(file.value(QStringLiteral("builtin_key")).toString());
        if (!key.isEmpty()) {
            // Written back through toHexString, as the default is, so readers see one form however
            // the file spells the key.
            builtInKeyText_ = toHexString(key);
        } else {
            qWarning() << "client settings: builtin_key is not 16 hexadecimal bytes, ignored";
        }
    }
    if (file.contains(QStringLiteral("database_password"))) {
        const QString password = file.value(QStringLiteral("database_password")).toString();
        if (!password.isEmpty()) {
            databasePassword_ = password;
        } else {
            qWarning() << "client settings: database_password is empty, ignored";
        }
    }
    file.beginGroup(QStringLiteral("accounts"));
    // Inside the group the keys come without the "accounts/" prefix, so they compare directly with
    // the account names.
    for (const QString& name : file.childKeys()) {
        const QString identifier = file.value(name).toString();
        // accounts_ already holds the defaults and so serves as the list of names that may be set.
        // defaultUser is in it but stays fixed, because its value does not have the identifier
        // form.
        if (!accounts_.contains(name) || name == QLatin1String("defaultUser")) {
            qWarning() << "client settings: no built-in account" << name << "to set, ignored";
        } else if (!isIdentifier(identifier)) {
            qWarning() << "client settings: the identifier of" << name << "is not a lower-case UUID, ignored";
        } else {
            // The name is known to be present, so insert replaces its value and the map never
            // grows.
            accounts_.insert(name, identifier);
        }
    }
    file.endGroup();
}
