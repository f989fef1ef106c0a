/*
 * Finds the data folder from the program's own path and picks single settings out of the
 * config.json there. Both readers fetch the bytes through readConfigFile on every call and keep
 * nothing between calls, so a changed file shows at the next read. Paths and font need the
 * application object to exist first, since applicationDirPath depends on it.
 */
#include "StartupSettings.h"

#include "GuardedFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

QString dataFolderPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../data/");
}

QString configFilePath() {
    return dataFolderPath() + QStringLiteral("config.json");
}

bool readConfigFile(const QString& path, QByteArray& bytes) {
    return qv::readGuardedFile(path, kConfigFileMaxBytes, qv::FileTrust::FolderGroup, bytes);
}

int excludePortFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (document.isNull() || error.error != QJsonParseError::NoError || !document.isObject()) {
        return 0;
    }
    const QJsonValue value = document.object().value(QStringLiteral("excludePort"));
    if (!value.isDouble()) {
        return 0;
    }
    const double number = value.toDouble();
    // The range is checked on the double, before the cast, so the int always holds a valid port:
    // 8080 passes, 8080.5 differs from its floor 8080 and gives 0, and 70000 gives 0.
    if (std::floor(number) != number || number < 1 || number > 65535) {
        return 0;
    }
    return static_cast<int>(number);
}

int readPort(const QString& path) {
    QByteArray json;
    if (!readConfigFile(path, json)) {
        qDebug() << "readPort:"
                 << "The config file config file not found!";
        return 0;
    }
    return excludePortFromJson(json);
}

int readPort() {
    return readPort(configFilePath());
}

quint16 lockPort() {
    const int port = readPort();
    // 0 is the only value readPort gives for "no port", and the cast fits because the reader lets
    // nothing past 65535.
    return port > 0 ? static_cast<quint16>(port) : kDefaultLockPort;
}

QString readUpdatePath(const QString& path) {
    QByteArray json;
    if (!readConfigFile(path, json)) {
        qDebug() << "initByConfigFile:"
                 << "The config file config file not found!";
        return QString();
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        return QString();
    }
    qDebug() << "Class ServerContext:"
             << "The file config file is found!";
    // An array at the top level gives an empty object here, and a missing key or a value that is
    // no text turns into an empty string.
    return document.object().value(QStringLiteral("updatePath")).toString();
}

void loadAppFont() {
    const int id = QFontDatabase::addApplicationFont(QCoreApplication::applicationDirPath() +
                                                     QStringLiteral("/wqy-zenhei.ttf"));
    // Qt answers -1 for a font it could not load; the application font then stays as it was.
    if (id < 0) {
        return;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        return;
    }
    QFont font(families.first(), 11);
    font.setWeight(QFont::Normal);
    QGuiApplication::setFont(font);
}
