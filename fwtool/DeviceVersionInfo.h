#pragma once

#include <QMap>
#include <QString>

// One partition of the printer or of a package.
struct FirmwarePartition {
    QString detail;
    QString mountedOn;
    QString version;
    QString name;
};

// The versions of the printer (from the factory service) or of a package (from its info file).
struct DeviceVersionInfo {
    QString cpu;
    QString kernel;
    QString oneRom;
    QString safeServices;
    QString model;
    QString platform;
    QString configFile;
    QMap<QString, FirmwarePartition> firmware;
};
