/*
 * Decides which texts count as IPv4 addresses, ports and integers, checks a network configuration
 * and reads values from the printer's JSON. The text forms rest on one test for plain decimals:
 * address parts add a range to it, whole addresses are built of parts, and the validators apply
 * the same tests while the user types. The configuration check demands the strict text form first
 * and only then converts to 32-bit numbers, because the conversion itself checks no ranges. After
 * that its rules are bit arithmetic on address, mask and gateway. No state is kept between calls.
 */
#include "AddressCheck.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstdlib>

std::uint32_t ipv4ToUint(const std::string& address) {
    // Reads like sscanf's "%d.%d.%d.%d", but without its undefined overflow.
    const char* p = address.c_str();
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.') {
                return 0;
            }
            ++p;
        }
        char* end = nullptr;
        const long number = std::strtol(p, &end, 10);
        if (end == p) {
            return 0;
        }
        p = end;
        value |= static_cast<std::uint32_t>(number) << (8 * (3 - i));
    }
    return value;
}

namespace {

// The comparison with '0' and '9' is deliberately narrower than QChar::isDigit, which also takes
// the digits of other scripts.
bool isAsciiDigits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// ASCII digits without a leading zero, "0" included.
bool isPlainDecimal(const QString& text) {
    return isAsciiDigits(text) && (text.size() == 1 || text.at(0) != u'0');
}

} // namespace

// The length is tested before toInt(), so the conversion sees three digits at most and cannot
// overflow.
bool isIpv4Part(const QString& text) {
    return isPlainDecimal(text) && text.size() <= 3 && text.toInt() <= 255;
}

// "25" is not complete because it can still become 250 to 255, while "26" could only become 260 or
// more.
bool isCompleteIpv4Part(const QString& text) {
    return isIpv4Part(text) && (text.size() == 3 || text.toInt() >= 26);
}

// split() keeps empty parts, so "1..2.3" fails on its empty part and "1.2.3.4." fails for having
// five.
bool isIpv4Address(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), isIpv4Part);
}

bool isPortText(const QString& text) {
    return isPlainDecimal(text) && text.size() <= 5 && text.toInt() >= 1 && text.toInt() <= 65535;
}

// Only one sign is taken off: "--1" is refused, and so is "-" alone, which leaves an empty text.
// "-0" is accepted.
bool isDecimalText(const QString& text) {
    return isPlainDecimal(text.startsWith(QLatin1Char('-')) ? text.mid(1) : text);
}

bool readJsonInteger(const QJsonValue& json, qint64& value) {
    constexpr double kExact = 9007199254740992.0; // 2^53: every integer up to it is exact
    if (json.isDouble()) {
        const double number = json.toDouble();
        // Has to come before the cast below, since converting a double outside the range of qint64
        // is undefined.
        if (std::trunc(number) != number || std::fabs(number) > kExact) {
            return false;
        }
        value = static_cast<qint64>(number);
        return true;
    }
    const QString text = json.toString();
    if (!json.isString() || !isDecimalText(text) || text.size() > 16) {
        return false;
    }
    value = text.toLongLong();
    return true;
}

// Intermediate lets the user clear the field on the way to another number; a line edit refuses
// input that is Invalid.
QValidator::State Ipv4PartValidator::validate(QString& input, int&) const {
    if (input.isEmpty()) {
        return Intermediate;
    }
    return isIpv4Part(input) ? Acceptable : Invalid;
}

QValidator::State PortValidator::validate(QString& input, int&) const {
    if (input.isEmpty()) {
        return Intermediate;
    }
    return isPortText(input) ? Acceptable : Invalid;
}

QValidator::State Ipv4Validator::validate(QString& input, int&) const {
    if (isIpv4Address(input)) {
        return Acceptable;
    }
    // "192.0." splits into "192", "0" and an empty part and stays Intermediate; "192.0.300" is
    // Invalid, as no further typing can mend 300.
    const QStringList parts = input.split(QLatin1Char('.'));
    if (parts.size() > 4) {
        return Invalid;
    }
    // Parts still empty may be filled in later; a part that is there is one of the form.
    const bool partial = std::all_of(parts.begin(), parts.end(),
                                     [](const QString& part) { return part.isEmpty() || isIpv4Part(part); });
    return partial ? Intermediate : Invalid;
}

namespace {

bool isAddressText(const QString& text) {
    return isIpv4Address(text);
}

std::uint32_t valueOf(const QString& text) {
    return ipv4ToUint(text.toUtf8().toStdString());
}

std::uint32_t firstOctet(std::uint32_t address) {
    return address >> 24;
}

bool isUsableFirstOctet(std::uint32_t address) {
    const std::uint32_t first = firstOctet(address);
    return first >= 1 && first <= 223 && first != 127;
}

// Dropping the last octet leaves the top 24 bits, which are compared with 10.211.135.
bool isInReservedSubnet(std::uint32_t address) {
    return (address >> 8) == ((10u << 16) | (211u << 8) | 135u);
}

bool hasClassMask(std::uint32_t address, std::uint32_t mask) {
    const std::uint32_t first = firstOctet(address);
    std::uint32_t needed = 0;
    if (first >= 1 && first <= 126) {
        needed = 0x80000000u;
    } else if (first >= 128 && first <= 191) {
        needed = 0xC0000000u;
    } else if (first >= 192 && first <= 223) {
        needed = 0xE0000000u;
    } else {
        return false;
    }
    return (mask & needed) == needed;
}

bool isUsableHostPart(std::uint32_t address, std::uint32_t mask) {
    const std::uint32_t host = address & ~mask;
    return host != 0 && host != ~mask;
}

// The messages are looked up under the context "QObject", so translations must be filed there;
// without one the source text is shown.
QString text(const char* source) {
    return QCoreApplication::translate("QObject", source);
}

} // namespace

int checkIpConfig(QString ip, QString mask, QString gateway, QString& message) {
    const auto fail = [&message](const char* source) {
        message = text(source);
        return 1;
    };

    if (!isAddressText(ip)) {
        return fail("请输入格式正确的IP地址。");
    }
    const std::uint32_t address = valueOf(ip);
    if (!isUsableFirstOctet(address)) {
        return fail("IP地址的第一组数字介于1到223之间，并且不等于127。");
    }
    if (isInReservedSubnet(address)) {
        return fail("无法使用子网10.211.135.0/24。");
    }

    if (!isAddressText(mask)) {
        return fail("请输入格式正确的子网掩码。");
    }
    if (mask == QLatin1String("255.255.255.255") || mask == QLatin1String("0.0.0.0")) {
        return fail("子网掩码地址无效。");
    }
    const std::uint32_t m = valueOf(mask);
    if (m == 0 || ((~m >> 1) & m) != 0) {
        return fail("子网掩码必须是相邻的。");
    }

    if (!isAddressText(gateway)) {
        return fail("请输入格式正确的默认网关");
    }
    const std::uint32_t router = valueOf(gateway);
    if (!isUsableFirstOctet(router)) {
        return fail("网关的第一组数字介于1到223之间，并且不等于127。");
    }
    if (isInReservedSubnet(router)) {
        return fail("无法使用子网10.211.135.0/24。");
    }
    if (!isUsableHostPart(router, m)) {
        return fail("不能将网关地址的主机地址部分的所有位都设为0或都设为1。");
    }
    if (router < (address & m) || router > (address | ~m)) {
        return fail("默认网关不在由IP地址和子网掩码定义的同一子网上。");
    }
    if (!hasClassMask(address, m)) {
        return fail("IP地址或子网掩码无效。");
    }
    if (!isUsableHostPart(address, m)) {
        return fail("不能将IP地址的主机地址部分的所有位都设为0或都设为1。");
    }
    // Comparing the texts is enough, because each address has just one accepted written form.
    if (ip == gateway) {
        return fail("更改后的IP地址不能与网关地址相同。");
    }
    return 0;
}

// Appends to what the list already holds and does not clear it. On false nothing has been added.
bool readWhiteListReply(const std::string& reply, QStringList& addresses) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(reply), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return false;
    }
    for (const QJsonValue& element : document.array()) {
        QString text;
        if (element.isString()) {
            text = element.toString();
        } else if (element.isDouble()) {
            text = QString::number(element.toDouble());
        } else if (element.isBool()) {
            text = element.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        }
        addresses.append(text);
    }
    return true;
}
