/*
 * Turns the text of config.ini into typed settings and remembers the last chosen package in
 * SaveConfig.ini. A config.ini reader builds its own ConfigFile and fetches values through
 * textValue or intValue, so the readers share no open file. The path comes from toolProgramDir, so
 * setToolProgramDir has to run before the reader it is meant to affect. SaveConfig.ini is handled
 * as whole bytes instead: QSettings works on a PrivateSaveConfig copy, and savePackagePath then
 * replaces the shared file with that copy's bytes.
 */
#include "ToolConfig.h"

#include "GuardedFile.h"
#include "OwnFiles.h"
#include "UsbIds.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>

// Until it is filled, enable is false and appendDebugResult writes nothing.
DebugSettings debugSettings;

namespace {

// Empty means no override. As a function-local static it is built on first use, whatever the order
// in which other globals are set up.
QString& programDirOverride() {
    static QString dir;
    return dir;
}

// An INI value as one text: QSettings splits unquoted commas into a list.
QString textValue(const QSettings& settings, const QString& key, const QString& fallback = QString()) {
    const QVariant value = settings.value(key);
    if (!value.isValid()) {
        return fallback;
    }
    // An unquoted a,b arrives as the list a and b and leaves as "a, b", so the spacing around
    // commas is not kept as written. A quoted value arrives as one string.
    if (value.type() == QVariant::StringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    return value.toString();
}

// The fallback serves only an absent key. A key that is present but empty or not a decimal number
// gives 0, because toInt answers 0 on failure: width=abc is 0, not 400.
int intValue(const QSettings& settings, const QString& key, int fallback) {
    if (!settings.contains(key)) {
        return fallback;
    }
    return textValue(settings, key).trimmed().toInt();
}

// The codec is set before any value is read because QSettings decodes the INI text with it;
// otherwise non-ASCII captions and messages would come out garbled.
class ConfigFile {
public:
    ConfigFile() : settings(toolConfigPath(), QSettings::IniFormat) { settings.setIniCodec("UTF-8"); }
    QSettings settings;
};

} // namespace

// Without an override this needs an existing QCoreApplication: Qt otherwise gives an empty path,
// and config.ini would be looked for at the root.
QString toolProgramDir() {
    const QString& dir = programDirOverride();
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

// An empty dir drops the override again.
void setToolProgramDir(const QString& dir) {
    programDirOverride() = dir;
}

QString toolConfigPath() {
    return toolProgramDir() + QStringLiteral("/config.ini");
}

// On Unix QDir::tempPath looks at TMPDIR on each call, so a change of that variable changes later
// answers; decideTempFolder depends on this.
QString toolTempFolder() {
    const QString folder = QDir::tempPath();
    // For a missing folder Qt answers an empty path, which would put the tool's files in the
    // working folder or at the root; a relative one would do the same.
    if (folder.isEmpty() || QDir::isRelativePath(folder) || !QFileInfo(folder).isDir()) {
        return QString();
    }
    return folder;
}

QString saveConfigPath() {
    const QString folder = toolTempFolder();
    return folder.isEmpty() ? QString() : folder + QDir::separator() + QStringLiteral("SaveConfig.ini");
}

void readWindowSize(int& width, int& height) {
    ConfigFile file;
    width = intValue(file.settings, QStringLiteral("MAIN_CONFIG/width"), 400);
    height = intValue(file.settings, QStringLiteral("MAIN_CONFIG/height"), 300);
}

int readUsbTimeout() {
    ConfigFile file;
    return intValue(file.settings, QStringLiteral("MAIN_CONFIG/usb_timeout"), 60);
}

QString readOpensslProgram() {
    ConfigFile file;
    return textValue(file.settings, QStringLiteral("MAIN_CONFIG/openssl"), QStringLiteral("openssl"));
}

QString readKeyFile() {
    ConfigFile file;
    const QString path = textValue(file.settings, QStringLiteral("MAIN_CONFIG/key_file"),
                                   QStringLiteral("./server_key.public"));
    // The key that accepts firmware never comes from whatever folder the tool was started in.
    if (path.isEmpty() || QDir::isAbsolutePath(path)) {
        return path;
    }
    // With the program in /opt/tool the default becomes /opt/tool/server_key.public. An empty
    // setting has already been returned as empty, since joining it would name the program's folder
    // itself.
    return QDir::cleanPath(toolProgramDir() + QLatin1Char('/') + path);
}

QString readPartitionInfoFile() {
    ConfigFile file;
    return textValue(file.settings, QStringLiteral("MAIN_CONFIG/partition_info_file"),
                     QStringLiteral("pkginfo"));
}

PackageLimits readPackageLimits() {
    ConfigFile file;
    // Presence is tested apart from the value, so a mistyped number is not mistaken for an absent
    // key: absent gives the fallback, while "abc", -5 and a number too large for 64 bits give 0.
    const auto limit = [&file](const QString& key, qint64 fallback) {
        if (!file.settings.contains(key)) {
            return fallback;
        }
        // Not a number, or below zero: nothing passes, rather than no limit at all.
        return std::max<qint64>(textValue(file.settings, key).trimmed().toLongLong(), 0);
    };
    PackageLimits limits;
    limits.maxUnpackedBytes =
        limit(QStringLiteral("MAIN_CONFIG/max_unpacked_bytes"), PackageLimits::kDefaultUnpackedBytes);
    limits.maxEntries =
        limit(QStringLiteral("MAIN_CONFIG/max_package_entries"), PackageLimits::kDefaultEntries);
    return limits;
}

QStringList readFileFilter() {
    ConfigFile file;
    const QStringList parts = textValue(file.settings, QStringLiteral("MAIN_CONFIG/file_filter"))
                                  .split(QLatin1Char('|'), Qt::KeepEmptyParts);
    // Callers may index 0 to 2 without a check. Empty parts count, so "Open||Pkg(*.bin)" passes
    // with an empty start folder, while an absent key splits into one empty part and takes the
    // defaults.
    if (parts.size() != 3) {
        return {QStringLiteral("打开文件"), QStringLiteral("./"), QStringLiteral("Pkg(*.*)")};
    }
    return parts;
}

QList<QPair<QString, QString>> usbPidVidPairs() {
    ConfigFile file;
    // The built-in pair serves only an absent key. A key that is present but holds no usable entry
    // gives an empty list.
    if (!file.settings.contains(QStringLiteral("MAIN_CONFIG/usb_pid_vid"))) {
        return {{UsbIds::kVendorId, UsbIds::productIds().first()}};
    }
    QList<QPair<QString, QString>> pairs;
    const QString value = textValue(file.settings, QStringLiteral("MAIN_CONFIG/usb_pid_vid"));
    for (const QString& entry : value.split(QLatin1Char('+'), Qt::KeepEmptyParts)) {
        const QStringList ids = entry.split(QLatin1Char('|'), Qt::KeepEmptyParts);
        // An entry without exactly two parts is skipped: "a|b+c" gives the one pair (a, b).
        if (ids.size() == 2) {
            pairs.append({ids.at(0), ids.at(1)});
        }
    }
    return pairs;
}

namespace {

// One past the highest n of the file's "MESSAGE_BOXn" groups; 0 without any.
int messageGroupsEnd(const QSettings& settings) {
    int end = 0;
    const QString prefix = QStringLiteral("MESSAGE_BOX");
    for (const QString& group : settings.childGroups()) {
        const QString number = group.mid(prefix.size());
        // toInt gives 0 for text that is no number, so the number is turned back into text and
        // compared: "x", "01" and an empty suffix all fail. The largest int is left out because n
        // + 1 would overflow. Groups MESSAGE_BOX0 and MESSAGE_BOX2 give 3.
        const int n = number.toInt();
        if (group.startsWith(prefix) && n >= 0 && n < std::numeric_limits<int>::max() &&
            QString::number(n) == number) {
            end = std::max(end, n + 1);
        }
    }
    return end;
}

} // namespace

// A gap in the group numbers still makes an entry, with empty texts and button 0, so that entry n
// stays the one of MESSAGE_BOXn. With messagebox_count=100 and MESSAGE_BOX4 as the highest group,
// five entries are read; a negative count gives none.
QList<MessageBoxEntry> readMessageBoxes() {
    ConfigFile file;
    // The entries past the last message group would all be empty: a count beyond it, however
    // large, reads no further.
    const int count = std::min(intValue(file.settings, QStringLiteral("MAIN_CONFIG/messagebox_count"), 0),
                               messageGroupsEnd(file.settings));
    QList<MessageBoxEntry> entries;
    for (int n = 0; n < count; ++n) {
        const QString group = QStringLiteral("MESSAGE_BOX%1/").arg(n);
        MessageBoxEntry entry;
        entry.title = textValue(file.settings, group + QStringLiteral("title"));
        entry.text = textValue(file.settings, group + QStringLiteral("text"));
        // The mask is hexadecimal, with or without 0x: 400 is Ok and 400400 is Ok with Cancel.
        // Unreadable text gives 0, for which the boxes show a lone Ok.
        entry.button =
            textValue(file.settings, group + QStringLiteral("button")).trimmed().toInt(nullptr, 16);
        entries.append(entry);
    }
    return entries;
}

TableSettings readTableSettings() {
    ConfigFile file;
    TableSettings table;
    table.splitValue = intValue(file.settings, QStringLiteral("TABLE/split_value"), 0);
    const QString names = textValue(file.settings, QStringLiteral("TABLE/header_name"));
    // Splitting an empty text with KeepEmptyParts gives one empty part, so without this check an
    // absent key would mean one blank header instead of none.
    if (file.settings.contains(QStringLiteral("TABLE/header_name"))) {
        table.headerNames = names.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    }
    table.headerColor = textValue(file.settings, QStringLiteral("TABLE/header_color"));
    if (file.settings.contains(QStringLiteral("TABLE/column_width"))) {
        for (const QString& part : textValue(file.settings, QStringLiteral("TABLE/column_width"))
                                       .split(QLatin1Char('|'), Qt::KeepEmptyParts)) {
            // An empty or unreadable part counts as 0 and keeps its place: "80||120" gives 80, 0,
            // 120, so later widths stay with their columns.
            table.columnWidths.append(part.trimmed().toInt());
        }
    }
    return table;
}

DebugSettings readDebugSettings() {
    ConfigFile file;
    DebugSettings debug;
    // Anything but an empty value, 0 or false in any letter case turns debugging on.
    const QString enable = textValue(file.settings, QStringLiteral("DEBUG/enable")).trimmed();
    debug.enable = !enable.isEmpty() && enable != QLatin1String("0") &&
                   enable.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
    debug.resultFile = textValue(file.settings, QStringLiteral("DEBUG/result_file"));
    return debug;
}

void appendDebugResult(const QJsonDocument& reply) {
    if (!debugSettings.enable || debugSettings.resultFile.isEmpty()) {
        return;
    }
    // One reading of the clock serves both date and time, so a call around midnight cannot pair
    // the old date with the new time.
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
                          now.toString(QStringLiteral("HH:mm:ss.zzz"));
    // Indented JSON already ends with a line end, so the added one leaves a blank line between
    // records.
    appendToOwnFile(debugSettings.resultFile, stamp.toUtf8() + reply.toJson(QJsonDocument::Indented) + '\n');
}

QStringList readGroupValues(const QString& group) {
    ConfigFile file;
    file.settings.beginGroup(group);
    QStringList keys = file.settings.childKeys();
    // Plain case-sensitive text order: "10" before "2".
    std::sort(keys.begin(), keys.end());
    QStringList values;
    // The bare key is looked up while the group is still open; after endGroup it would name a key
    // outside the group.
    for (const QString& key : keys) {
        values.append(textValue(file.settings, key));
    }
    file.settings.endGroup();
    return values;
}

// An absent, empty, negative or unreadable port gives 0.
unsigned int readMainPort() {
    ConfigFile file;
    return textValue(file.settings, QStringLiteral("MAIN_CONFIG/port")).trimmed().toUInt();
}

namespace {

// Far more than one path in INI escapes takes.
constexpr qint64 kSaveConfigMaxBytes = 1 << 20;

// SaveConfig.ini's bytes in a folder of this process's own, where QSettings may read and write
// them (and keep its lock file) as it likes: the shared file is only read and replaced whole.
class PrivateSaveConfig {
public:
    // folder_ is declared before path_ and so is built first, which path_ needs. Qt replaces the
    // XXXXXX with a unique ending and removes the folder with its content when this object ends,
    // so bytes() has to be taken before that.
    PrivateSaveConfig(const QString& tempFolder, const QByteArray& bytes)
        : folder_(tempFolder + QStringLiteral("/SaveConfig-XXXXXX")),
          path_(folder_.filePath(QStringLiteral("SaveConfig.ini"))) {
        QFile file(path_);
        // A short write leaves the copy invalid too. Empty bytes are fine and make a valid empty
        // file.
        valid_ = folder_.isValid() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    bool isValid() const { return valid_; }
    QString path() const { return path_; }
    // Reads the file anew on each call, so it gives what a QSettings on path() has synced in the
    // meantime.
    QByteArray bytes() const {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir folder_;
    QString path_;
    bool valid_ = false;
};

} // namespace

QString readSavedPackagePath() {
    const QString shared = saveConfigPath();
    QByteArray bytes;
    if (shared.isEmpty() || !qv::readGuardedFile(shared, kSaveConfigMaxBytes, qv::FileTrust::OwnFile, bytes)) {
        return QString();
    }
    const PrivateSaveConfig copy(toolTempFolder(), bytes);
    if (!copy.isValid()) {
        qWarning() << "cannot read" << shared << ": no private folder for its copy";
        return QString();
    }
    // The temporary QSettings ends with this statement, before copy removes the folder under it.
    return QSettings(copy.path(), QSettings::IniFormat).value(QStringLiteral("PACKAGE/dir")).toString();
}

void savePackagePath(const QString& path) {
    const QString shared = saveConfigPath();
    if (shared.isEmpty()) {
        qWarning() << "SaveConfig.ini not written: no usable temporary folder";
        return;
    }
    // Whatever else the file holds stays.
    QByteArray bytes;
    // A failed read does not end the save: the first save has no file to read yet.
    qv::readGuardedFile(shared, kSaveConfigMaxBytes, qv::FileTrust::OwnFile, bytes);
    const PrivateSaveConfig copy(toolTempFolder(), bytes);
    bool written = copy.isValid();
    if (written) {
        QSettings file(copy.path(), QSettings::IniFormat);
        file.setValue(QStringLiteral("PACKAGE/dir"), path);
        // Without sync the value would be written only later, and status could not yet tell
        // whether that worked.
        file.sync();
        written = file.status() == QSettings::NoError;
    }
    if (!written) {
        qWarning() << "cannot write" << shared << ": no private folder for its copy";
        return;
    }
    // The shared file is first changed here, after the copy was written without an error, so a
    // failure further up leaves it as it was.
    replaceOwnFile(shared, copy.bytes());
}
