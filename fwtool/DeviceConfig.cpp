/*
 * Turns a printer's identity code into provider, model, network settings and package file by
 * looking parts of it up in config.json. ReadConfig loads the file in its constructor, and both
 * getDeviceConfig variants build a fresh one per call. The model name found in the table doubles
 * as the search text for findPackageFile, so a package's file name has to contain it. The outcome
 * travels in result, which callers must check before they use the other fields.
 */
#include "DeviceConfig.h"

#include "ToolConfig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// A value that is not an array gives an empty table. Of two entries with the same key the later
// one wins, since insert replaces.
QMap<QString, QString> readTable(const QJsonValue& value) {
    QMap<QString, QString> table;
    for (const QJsonValue& element : value.toArray()) {
        const QJsonObject entry = element.toObject();
        table.insert(entry.value(QLatin1String("key")).toString(),
                     entry.value(QLatin1String("name")).toString());
    }
    return table;
}

void fillNetwork(const ReadConfig& rules, DeviceConfig& config) {
    config.ipAddress = rules.ipAdress();
    config.mask = rules.mask();
    config.gateway = rules.gateWay();
}

} // namespace

ReadConfig::ReadConfig(const QString& path)
    : path_(path.isEmpty() ? toolProgramDir() + QStringLiteral("/config.json") : path) {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        return;
    }
    const QJsonObject root = document.object();
    // Upper case, so that "tv" in the file also matches the form's comparison with "TV".
    series_ = root.value(QLatin1String("series")).toString().toUpper();
    providers_ = readTable(root.value(QLatin1String("Provider")));
    models_ = readTable(root.value(QLatin1String("Model")));
    for (const QJsonValue& key : root.value(QLatin1String("mackey")).toArray()) {
        macKeys_.append(key.toString());
    }
    macRegExp_ = root.value(QLatin1String("macRegExp")).toString();
    uidKey_ = root.value(QLatin1String("uidkey")).toString();
    ipAdress_ = root.value(QLatin1String("IPAdress")).toString();
    gateWay_ = root.value(QLatin1String("gateWay")).toString();
    mask_ = root.value(QLatin1String("mask")).toString();
    pkgPath_ = root.value(QLatin1String("pkgPath")).toString();
}

int findPackageFile(const QString& folder, const QString& pattern, QString& path) {
    QString relative = folder;
    if (!relative.endsWith(QLatin1Char('/'))) {
        relative += QLatin1Char('/');
    }
    path.clear();
    int count = 0;
    QString last;
    // Every name contains the empty text, so an empty pattern skips the listing and ends as 27
    // instead of matching all files.
    if (!pattern.isEmpty()) {
        const QStringList names = QDir(toolProgramDir() + QLatin1Char('/') + relative).entryList(QDir::Files);
        for (const QString& name : names) {
            if (name.contains(pattern, Qt::CaseSensitive)) {
                ++count;
                last = name;
            }
        }
    }
    if (count == 0) {
        return 27;
    }
    if (count > 1) {
        return 28;
    }
    // Reached with exactly one match; on 27 and 28 path stays empty.
    path = relative + last;
    return 0;
}

// The network settings are filled in even when the package search fails. Without a "TV" entry in
// the models the pattern is empty and result becomes 27.
DeviceConfig TVGetDeviceConfig::getDeviceConfig(const QString&) {
    const ReadConfig rules;
    DeviceConfig config;
    config.provider = rules.providers().value(QStringLiteral("TV"));
    config.model = rules.models().value(QStringLiteral("TV"));
    config.result = findPackageFile(rules.pkgPath(), config.model, config.packagePath);
    fillNetwork(rules, config);
    return config;
}

// With the uidkey "AB", the code "AB1234wxyzC5" passes the prefix check, looks up provider "1234"
// and then model "C5"; "wxyz" is not looked at. The form calls this while the code is typed, so an
// empty or one-character code gives result 0.
DeviceConfig TXGetDeviceConfig::getDeviceConfig(const QString& code) {
    const ReadConfig rules;
    DeviceConfig config;
    const int length = code.size();
    // Codes of 6 to 11 characters are checked by their provider part only.
    const bool checksPrefix = length >= 12 || (length >= 2 && length <= 5);
    if (checksPrefix && code.left(2) != rules.uidKey()) {
        config.result = 34;
        return config;
    }
    if (length >= 6) {
        const QString provider = rules.providers().value(code.mid(2, 4));
        if (provider.isEmpty()) {
            config.result = 32;
            return config;
        }
        // Below 12 characters a known provider is only checked, not handed out: result 0 then
        // comes with provider, model and packagePath empty.
        if (length >= 12) {
            config.provider = provider;
        }
    }
    if (length >= 12) {
        config.model = rules.models().value(code.mid(10, 2));
        if (config.model.isEmpty()) {
            config.result = 33;
            return config;
        }
        const int found = findPackageFile(rules.pkgPath(), config.model, config.packagePath);
        if (found != 0) {
            config.result = found;
            return config;
        }
    }
    fillNetwork(rules, config);
    config.result = 0;
    return config;
}
