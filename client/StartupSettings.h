#pragma once

#include <QByteArray>
#include <QString>

// config.json in the data folder beside the installation, and the start-up steps that read it.

constexpr quint16 kDefaultLockPort = 57142;

// <program folder>/../data/ and the config.json in it.
QString dataFolderPath();
QString configFilePath();

// The bytes of config.json (or another file at path) as every program reads them: the data folder is
// writable by the program group, so only a regular file of a trusted owner, read up to the bound,
// counts; anything else is logged and read as missing, and the program goes on with its defaults.
constexpr qint64 kConfigFileMaxBytes = 1024 * 1024;
bool readConfigFile(const QString& path, QByteArray& bytes);

// Appends the "models" of the file to the supported model list; false only when the file cannot be
// opened.
bool readModels(const QString& path);

// The lock port named by "excludePort": a whole number from 1 to 65535, or 0 for anything else
// (missing file, no JSON object, missing key, a text, a fraction, out of range), which keeps the
// default port. Every program that takes the single-instance lock reads it through here.
int readPort();
int readPort(const QString& path);
int excludePortFromJson(const QByteArray& json);
// readPort's port, or the default.
quint16 lockPort();

// The firmware file dialog's start folder ("updatePath"), empty when not set.
QString readUpdatePath(const QString& path);

// Makes the first family of <program folder>/wqy-zenhei.ttf the application font when it loads.
void loadAppFont();
