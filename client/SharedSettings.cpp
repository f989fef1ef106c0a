#include "SharedSettings.h"

#include "BuiltInKey.h"
#include "Utils.h"

#include <QFileInfo>
#include <QSettings>

#ifndef QV_CLIENT_CONF_PATH
#define QV_CLIENT_CONF_PATH "/etc/qvprint/client.conf"
#endif

namespace {

// Stand-ins with the identifiers' form; the real identifiers are secrets of each deployment and
// belong in the settings file.
const char* const kDefaultAccounts[][2] = {
    {"root", "00000000-0000-4000-8000-000000000001"},   {"secadm", "00000000-0000-4000-8000-000000000002"},
    {"auditadm", "00000000-0000-4000-8000-000000000003"}, {"logger", "00000000-0000-4000-8000-000000000004"},
    {"tester", "00000000-0000-4000-8000-000000000005"},   {"defaultUser", "defaultUser"},
};

} // namespace

const SharedSettings& SharedSettings::instance() {
    static const SharedSettings settings(defaultPath());
    return settings;
}

QString SharedSettings::defaultPath() {
    const QString fromEnvironment = qEnvironmentVariable("QV_CLIENT_CONF");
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
    const QByteArray key = hexStringToBytes(file.value(QStringLiteral("builtin_key")).toString());
    if (key.size() == 16) {
        builtInKeyText_ = toHexString(key);
    }
    const QString password = file.value(QStringLiteral("database_password")).toString();
    if (!password.isEmpty()) {
        databasePassword_ = password;
    }
    file.beginGroup(QStringLiteral("accounts"));
    for (const QString& name : file.childKeys()) {
        if (accounts_.contains(name) && name != QLatin1String("defaultUser")) {
            accounts_.insert(name, file.value(name).toString());
        }
    }
    file.endGroup();
}
