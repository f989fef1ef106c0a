#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <string>
#include <vector>

// Small helpers the windowed programs share.

// Built-in account name -> identifier, from the shared settings; a name that is not listed looks
// up as the empty text.
const QMap<QString, QString>& builtInAccounts();

// The real user running the program (getuid, so a set-uid start does not change it); empty when
// the user database has no entry.
QString currentUserName();

// Dotted three-part versions, used as minimum-version gates.
class VersionUtil {
public:
    // The last "-" followed by three dot-separated numbers in the text ("x-2.8.0-1" gives "2.8.0"),
    // or empty.
    QString extractVersion(const QString& text) const;
    // Whether version is below minimum; false when either is not three dot-separated parts.
    bool isLower(const QString& version, const QString& minimum) const;
    bool isVersionLower(const QString& text, const QString& minimum) const;
};

// Working folders, each ending in "/" and made when missing; empty when it cannot be made.
QString appDataDir();
QString spoolDir();
QString databaseDir();
QString configDir();
QString logDir();
QString strategyDbPath(const QString& subFolder);
// Paths only; nothing is created.
QString toolLockFilePath();
QString agentLockFilePath();

// Lower-case hexadecimal, one blank between bytes ("0a ff 3c").
QString toHexString(const QByteArray& bytes);
// The reverse of toHexString; extra blanks are tolerated, a part that is no hexadecimal number is
// logged and skipped.
QByteArray hexStringToBytes(const QString& text);

// A NUL-terminated GBK text, decoded; null gives the empty text.
QString gbkToUtf8(const char* text);
// "yyyy-MM-dd HH:mm:ss" taken as UTC, given back in the same form in local time; empty when the
// text does not parse.
QString utcToLocalTime(const QString& text);
// The items as a compact JSON array of strings; a null item is an empty string.
std::string toJsonArrayString(const std::vector<const char*>& items);
// One part of a dotted IPv4 address padded for a fixed-width display (" 7 ", "12 ", "255").
QString formatIpOctet(const QString& octet);
bool isSupportedProductId(const QString& productId);
int checkFileType(const QString& path);
