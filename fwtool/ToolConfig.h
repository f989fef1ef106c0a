#pragma once

#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The firmware tool's settings: config.ini beside the program (read anew at every use of a key)
// and SaveConfig.ini in the temporary folder (the package chosen last).

struct MessageBoxEntry {
    QString title;
    QString text;
    int button = 0; // mask of QMessageBox::StandardButton
};

struct TableSettings {
    int splitValue = 0;
    QStringList headerNames;
    QList<int> columnWidths;
    QString headerColor;
};

struct DebugSettings {
    bool enable = false;
    QString resultFile;
};

// What unpacking one package may write (config.ini, MAIN_CONFIG).
struct PackageLimits {
    static constexpr qint64 kDefaultUnpackedBytes = qint64(2) << 30;
    static constexpr qint64 kDefaultEntries = 10000;

    // The sum of the regular files' sizes.
    qint64 maxUnpackedBytes = kDefaultUnpackedBytes;
    // Files and folders, the folders that member names only imply included.
    qint64 maxEntries = kDefaultEntries;
};

// Filled once by the main window at start-up.
extern DebugSettings debugSettings;

// In debug mode, one time-stamped reply appended to DEBUG/result_file: only to this user's own
// regular file, never through a link (see OwnFiles.h); a file that cannot be written is logged.
void appendDebugResult(const QJsonDocument& reply);

// The folder whose config.ini the readers open: the program's own folder. Tests name another.
QString toolProgramDir();
void setToolProgramDir(const QString& dir);
QString toolConfigPath();
// The folder of the instance lock, SaveConfig.ini and the package checks' copies: QDir::tempPath()
// when that is an absolute path to an existing folder, else empty (the tool does not start then).
QString toolTempFolder();
// Empty without a temporary folder.
QString saveConfigPath();

void readWindowSize(int& width, int& height);
int readUsbTimeout();
QString readOpensslProgram();
// The public key file; a relative path is taken from the program's folder.
QString readKeyFile();
QString readPartitionInfoFile();
// MAIN_CONFIG/max_unpacked_bytes and MAIN_CONFIG/max_package_entries.
PackageLimits readPackageLimits();
// Exactly three parts: dialog caption, start folder (unused), name filter.
QStringList readFileFilter();
// (vendor id, product id) pairs, four lower-case hexadecimal digits each.
QList<QPair<QString, QString>> usbPidVidPairs();
QList<MessageBoxEntry> readMessageBoxes();
TableSettings readTableSettings();
DebugSettings readDebugSettings();
// The values of one group (FIRMWARE, IMAGE, MODEL, CONFIGFILE, TAB_NAME) in the order of their key
// names compared as plain text.
QStringList readGroupValues(const QString& group);
unsigned int readMainPort();
// SaveConfig.ini is this user's own file or none: a link or another user's file at its name is
// neither read nor written (see OwnFiles.h); a failed write is logged.
QString readSavedPackagePath();
void savePackagePath(const QString& path);
