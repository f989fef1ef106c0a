/*
 * Helpers for account and user names, version comparison, working folders, and conversions between
 * bytes, text, time and JSON. The folder functions rest on madeFolder(), which makes what is
 * missing and returns an empty path on failure, so callers need to test the result. Bad input to
 * the hex, time and version parsers gives an empty or shortened result, with no error code.
 */
#include "Utils.h"

#include "SharedSettings.h"
#include "UsbIds.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTextCodec>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Makes the folder with its parents; the path, or empty when it cannot be had.
QString madeFolder(const QString& path, bool* created = nullptr) {
    if (created) {
        *created = false;
    }
    // An existing folder leaves created false, which lets spoolDir() set the mode only on a folder
    // it has just made.
    if (QDir(path).exists()) {
        return path;
    }
    if (!QDir().mkpath(path)) {
        return QString();
    }
    if (created) {
        *created = true;
    }
    return path;
}

QString appDataPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/Ozmira/Marlowen/");
}

QString tempPath() {
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

} // namespace

const QMap<QString, QString>& builtInAccounts() {
    return SharedSettings::instance().accounts();
}

namespace {

std::vector<char> passwdBuffer() {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, hence the fallback.
    return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

} // namespace

QString currentUserName() {
    std::vector<char> buffer = passwdBuffer();
    passwd entry{};
    passwd* found = nullptr;
    // A missing user is no error to getpwuid_r: it returns 0 and leaves found null, so both are
    // tested. pw_name points into buffer, which must live until the name is copied into the
    // QString.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return QString();
    }
    return QString::fromLocal8Bit(found->pw_name);
}

QString VersionUtil::extractVersion(const QString& text) const {
    // The greedy start finds the last version on a line, and the dot does not match a line break,
    // so the loop goes on to later lines and the last match wins.
    static const QRegularExpression pattern(QStringLiteral(".*-(\\d+\\.\\d+\\.\\d+).*"));
    QString version;
    int from = 0;
    while (from <= text.size()) {
        const QRegularExpressionMatch match = pattern.match(text, from);
        if (!match.hasMatch()) {
            break;
        }
        version = match.captured(1);
        // An empty match would not move on.
        from = match.capturedEnd() > from ? match.capturedEnd() : from + 1;
    }
    return version;
}

bool VersionUtil::isLower(const QString& version, const QString& minimum) const {
    const QStringList have = version.split(QLatin1Char('.'));
    const QStringList need = minimum.split(QLatin1Char('.'));
    // An empty text splits into one part, so isVersionLower() answers false for a text without a
    // version.
    if (have.size() != 3 || need.size() != 3) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const int a = have.at(i).toInt();
        const int b = need.at(i).toInt();
        if (a != b) {
            // The first differing part decides, compared as numbers: 2.8.0 is below 2.10.0 because
            // 8 < 10, though as text it would sort after it.
            return a < b;
        }
    }
    return false;
}

bool VersionUtil::isVersionLower(const QString& text, const QString& minimum) const {
    return isLower(extractVersion(text), minimum);
}

QString appDataDir() {
    return madeFolder(appDataPath());
}

QString spoolDir() {
    const QString path = tempPath() + QStringLiteral("/ozmira/spool/");
    bool created = false;
    const QString folder = madeFolder(path, &created);
    // mkpath's mode is cut by the umask, which chmod ignores. A folder that was already there may
    // belong to another user and is left alone.
    if (created) {
        // Shared by every user of the machine: writable by all, each file removable only by its
        // owner, as in the temporary folder itself.
        ::chmod(QFile::encodeName(path).constData(), S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
    }
    return folder;
}

QString databaseDir() {
    return madeFolder(appDataPath() + QStringLiteral("database/"));
}

QString configDir() {
    return madeFolder(appDataPath() + QStringLiteral("config/"));
}

QString logDir() {
    return madeFolder(appDataPath() + QStringLiteral("log/"));
}

QString strategyDbPath(const QString& subFolder) {
    // Makes the database folder but not subFolder within it.
    return databaseDir() + subFolder + QStringLiteral("/strategy.db");
}

QString toolLockFilePath() {
    return tempPath() + QStringLiteral("/toolLockFile");
}

QString agentLockFilePath() {
    return tempPath() + QStringLiteral("/agentLockFile");
}

QString toHexString(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += QLatin1Char(' ');
        }
        // Without the unsigned cast, a byte such as 0xff could be widened as a negative number and
        // print as ffffffff.
        text += QString::asprintf("%02x", static_cast<unsigned char>(bytes.at(i)));
    }
    return text;
}

QByteArray hexStringToBytes(const QString& text) {
    QByteArray bytes;
    const QStringList parts = text.simplified().split(QLatin1Char(' '));
    for (const QString& part : parts) {
        // Splitting an empty text still yields one empty part, which is not a bad number to log.
        if (part.isEmpty()) {
            continue;
        }
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (!ok) {
            qCritical() << "invalid hex string: " << part;
            continue;
        }
        // Only the low eight bits are kept: "1ff" becomes the byte ff.
        bytes.append(static_cast<char>(value & 0xff));
    }
    return bytes;
}

QString gbkToUtf8(const char* text) {
    if (text == nullptr) {
        return QString();
    }
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    // Without a GBK codec in Qt, the text is read in the locale's encoding instead.
    if (gbk == nullptr) {
        return QString::fromLocal8Bit(text);
    }
    return gbk->toUnicode(text);
}

QString utcToLocalTime(const QString& text) {
    // Read as UTC from the start: read as local time first, a time in the local clock's
    // spring-forward gap would not exist.
    const QDateTime time =
        QDateTime::fromString(text + QStringLiteral(" UTC"), kTimeFormat + QStringLiteral(" t"));
    if (!time.isValid()) {
        return QString();
    }
    return time.toLocalTime().toString(kTimeFormat);
}

std::string toJsonArrayString(const std::vector<const char*>& items) {
    QJsonArray array;
    for (const char* item : items) {
        // A null item keeps its place, so "a", null gives ["a",""].
        array.append(item ? QString::fromUtf8(item) : QString());
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

QString formatIpOctet(const QString& octet) {
    if (octet.toInt() > 255) {
        return QStringLiteral("255");
    }
    QString text = octet;
    // Leading zeros go only until three characters are left: "0012" becomes "012".
    while (text.size() > 3 && text.startsWith(QLatin1Char('0'))) {
        text.remove(0, 1);
    }
    // The untrimmed length picks the same case as the trimmed one, since trimming stops at three
    // characters.
    switch (octet.size()) {
    case 0:
        return QString();
    case 1:
        return QLatin1Char(' ') + text + QLatin1Char(' ');
    case 2:
        return text + QLatin1Char(' ');
    default:
        return text;
    }
}

bool isSupportedProductId(const QString& productId) {
    static const QStringList ids = UsbIds::productIds();
    // The ids are lower case and case counts: "050a" is found, "050A" is not.
    return ids.contains(productId, Qt::CaseSensitive);
}

int checkFileType(const QString& path) {
    Q_UNUSED(path);
    return 0;
}
