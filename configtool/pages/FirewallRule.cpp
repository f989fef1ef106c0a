/*
 * Turns the printer's firewall table from JSON into a list of editable rules, checks them, and
 * turns the list back into JSON. addFromTable splits addresses into address and prefix and sets a
 * mode number for each address and port; problem and toTableData use the modes to decide whether a
 * given value counts. Ports and directions that held no number are noted on the rule while
 * reading, and problem reports them first. toTableData does no checking of its own, so
 * firstProblem has to come back empty before its result is sent. Rules are found by an id made
 * here, not by name.
 */
#include "FirewallRule.h"

#include "AddressCheck.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <climits>

// toString gives 38 characters; without the 2 braces and 4 hyphens, 32 hexadecimal digits are
// left.
QString FirewallRule::newId() {
    return QUuid::createUuid()
        .toString()
        .remove(QLatin1Char('{'))
        .remove(QLatin1Char('}'))
        .remove(QLatin1Char('-'))
        .toUpper();
}

bool FirewallRuleList::containsId(const QString& id) const {
    return std::any_of(rules_.begin(), rules_.end(),
                       [&id](const FirewallRule& rule) { return rule.id() == id; });
}

bool FirewallRuleList::containsName(const QString& name) const {
    return std::any_of(rules_.begin(), rules_.end(),
                       [&name](const FirewallRule& rule) { return rule.name() == name; });
}

// Hands out a copy, so a change to it reaches the list through addRule or replaceRule. The record
// for an unknown id has an empty id and all modes 0.
FirewallRule FirewallRuleList::ruleById(const QString& id) const {
    for (const FirewallRule& rule : rules_) {
        if (rule.id() == id) {
            return rule;
        }
    }
    return FirewallRule();
}

QString FirewallRuleList::rawRuleId() const {
    for (const FirewallRule& rule : rules_) {
        if (rule.protocol() == QLatin1String("RAW")) {
            return rule.id();
        }
    }
    return QString();
}

// The search stops at the first rule with the name, so an edited rule that keeps its name is not
// in its own way. With A called "web", asking for A and "web" gives false, for B and "web" true.
bool FirewallRuleList::isNameTaken(const QString& id, const QString& name) const {
    for (const FirewallRule& rule : rules_) {
        if (rule.name() == name) {
            return rule.id() != id;
        }
    }
    return false;
}

// Keeps ids unique in the list; replacing in place also keeps the order that toTableData writes.
void FirewallRuleList::addRule(const FirewallRule& rule) {
    if (containsId(rule.id())) {
        replaceRule(rule);
    } else {
        rules_.push_back(rule);
    }
}

// An id that no rule has leaves the list as it is; nothing is appended here.
void FirewallRuleList::replaceRule(const FirewallRule& rule) {
    for (FirewallRule& entry : rules_) {
        if (entry.id() == rule.id()) {
            entry = rule;
            return;
        }
    }
}

void FirewallRuleList::removeRule(const QString& id) {
    const auto found = std::find_if(rules_.begin(), rules_.end(),
                                    [&id](const FirewallRule& rule) { return rule.id() == id; });
    // erase must not be given end(), which is what an unknown id yields.
    if (found != rules_.end()) {
        rules_.erase(found);
    }
}

namespace {

// The printer's port or direction, a JSON number or a decimal text; anything else is noted on
// the rule and reads as 0.
int number(const QJsonObject& object, const char* key, FirewallRule& rule) {
    qint64 value = 0;
    // The range is checked on 64 bits before the cast: 3000000000 fits a qint64 but not an int, so
    // it is noted and read as 0 instead of turning into a negative number.
    if (!readJsonInteger(object.value(QLatin1String(key)), value) || value < INT_MIN || value > INT_MAX) {
        rule.addUnreadableKey(QLatin1String(key));
        return 0;
    }
    return static_cast<int>(value);
}

// Neither the free functions nor the rule classes here have a tr(), so the translation context is
// named by hand.
QString text(const char* source) {
    return QCoreApplication::translate("FirewallRule", source);
}

// A missing key or a value that is no string gives an empty text, not an error.
QString text(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

// A port text as a number; anything that is not a decimal integer is 0.
int portNumber(const QString& port) {
    bool ok = false;
    const int value = port.toInt(&ok, 10);
    // A "-1" passes as -1, so "any" keeps its value on the way to the printer.
    return ok ? value : 0;
}

// Mode 2 joins the parts unchecked: "10.1.." with "16" gives "10.1../16". A mode other than 1 and
// 2 gives an empty text.
QString addressWithPrefix(int mode, const QString& address, const QString& mask) {
    if (mode == 1) {
        return QStringLiteral("0.0.0.0/0");
    }
    return mode == 2 ? address + QLatin1Char('/') + mask : QString();
}

} // namespace

QString remoteAddressProblem(const QString& address, int prefixLength) {
    if (isIpv4Address(address)) {
        if (address == QLatin1String("0.0.0.0") || address == QLatin1String("255.255.255.255")) {
            return text("远程地址不能是0.0.0.0或255.255.255.255，任何远程地址请选择“任何地址”");
        }
        return QString();
    }
    // "10.1.." splits into "10", "1", "" and "", so given becomes 2. "10..1." stops at given 1 and
    // is refused, because a filled part follows an empty one.
    const QStringList parts = address.split(QLatin1Char('.'));
    int given = 0;
    while (given < parts.size() && isIpv4Part(parts.at(given))) {
        ++given;
    }
    const bool restEmpty =
        std::all_of(parts.begin() + given, parts.end(), [](const QString& part) { return part.isEmpty(); });
    // Three dots alone also split into four parts, all empty; given == 0 refuses them.
    if (parts.size() != 4 || given == 0 || !restEmpty) {
        return text("远程地址,IP地址格式错误:") + address;
    }
    // Each given part covers 8 bits: "10.1.." allows up to 16, so a length of 24 is refused.
    if (prefixLength > 8 * given) {
        return text("远程地址只填前%1组数字时，掩码不能大于%2").arg(given).arg(8 * given);
    }
    return QString();
}

QString FirewallRule::problem() const {
    // These come first because their numbers were replaced by 0 and would otherwise be checked as
    // if the printer had sent them.
    if (!unreadableKeys_.isEmpty()) {
        return text("打印机的规则中这些值不是数字:") + unreadableKeys_.join(QLatin1Char(','));
    }
    // A port or remote address is checked when its mode is 2; with "any" the text left in the
    // field is not looked at.
    if (localPortMode_ == 2) {
        if (!isPortText(localPort_)) {
            return text("本地地址端口1无效(1-65535):") + localPort_;
        }
        // "0" is how the printer writes a rule without a second port.
        if (!localPort1_.isEmpty() && localPort1_ != QLatin1String("0") && !isPortText(localPort1_)) {
            return text("本地地址端口0无效(1-65535):") + localPort1_;
        }
    }
    if (remoteIpMode_ == 2) {
        const int mask = remoteMask_.toInt();
        // toInt gives 0 for a text it cannot read, so isDecimalText is what tells "abc" from a
        // true "0".
        if (!isDecimalText(remoteMask_) || mask < 0 || mask > 32) {
            return text("远程地址,掩码无效(0-32):") + remoteMask_;
        }
        const QString address = remoteAddressProblem(remoteIp_, mask);
        if (!address.isEmpty()) {
            return address;
        }
    }
    if (remotePortMode_ == 2 && !isPortText(remotePort_)) {
        return text("远程地址,端口无效(1-65535):") + remotePort_;
    }
    return QString();
}

QString FirewallRuleList::firstProblem() const {
    for (const FirewallRule& rule : rules_) {
        const QString problem = rule.problem();
        if (!problem.isEmpty()) {
            return text("规则\"%1\": %2").arg(rule.name(), problem);
        }
    }
    return QString();
}

// Appends to what the list already holds: since each read makes new ids, a second read without
// clear() doubles the rules. JSON that is no object, or has no "data" array, adds nothing and
// returns false.
bool FirewallRuleList::addFromTable(const QByteArray& tableData) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(tableData, &error);
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        return false;
    }
    bool printRule = false;
    const QJsonArray rows = document.object().value(QLatin1String("data")).toArray();
    for (const QJsonValue& row : rows) {
        const QJsonObject object = row.toObject();
        FirewallRule rule;
        rule.setLocalIp(text(object, "localIp"));
        const QStringList local = text(object, "localIp").simplified().split(QLatin1Char('/'));
        if (local.size() == 2) {
            rule.setLocalIp(local.at(0));
            rule.setLocalMask(local.at(1));
        } else if (local.size() == 1) {
            rule.setLocalIp(local.at(0));
        }
        rule.setProtocol(text(object, "protocol"));
        int localPort = number(object, "localPort", rule);
        const int type = number(object, "type", rule);
        // An absent key leaves the second port empty, while a present one that cannot be read
        // becomes "0" and is noted.
        if (object.contains(QLatin1String("localPort0"))) {
            rule.setLocalPort1(QString::number(number(object, "localPort0", rule)));
        }
        if (type == 1 && rule.protocol() == QLatin1String("RAW") &&
            (localPort == 9100 || localPort == 9101)) {
            printRule = true;
        }
        // An outbound rule's "localPort" is no local port (toTableData puts the remote port
        // there), so it reads as "any".
        if (type == 0) {
            localPort = -1;
        }
        rule.setLocalPort(QString::number(localPort));
        rule.setName(text(object, "name"));
        const QString remote = text(object, "remoteIp").simplified();
        // Anything but exactly this text counts as given, an empty one too; problem() then judges
        // it.
        rule.setRemoteIpMode(remote == QLatin1String("0.0.0.0/0") ? 1 : 2);
        const QStringList remoteParts = remote.split(QLatin1Char('/'));
        if (remoteParts.size() == 2) {
            rule.setRemoteIp(remoteParts.at(0));
            rule.setRemoteMask(remoteParts.at(1));
        } else if (remoteParts.size() == 1) {
            rule.setRemoteIp(remoteParts.at(0));
        }
        const int remotePort = number(object, "remotePort", rule);
        // A "RAW" rule's remote port 9100 reads as "any", and toTableData then writes it as -1.
        rule.setRemotePort(remotePort == 9100 && rule.protocol() == QLatin1String("RAW")
                               ? QStringLiteral("-1")
                               : QString::number(remotePort));
        rule.setDirection(type);
        // The modes are taken from the port texts, so both must be set by now: -1 becomes mode 1,
        // another number mode 2.
        rule.setRemotePortMode(rule.remotePort().toInt() == -1 ? 1 : 2);
        rule.setLocalPortMode(rule.localPort().toInt() == -1 ? 1 : 2);
        // The tool offers no given local address: whatever the printer holds reads as "any".
        rule.setLocalIpMode(1);
        rule.setId(FirewallRule::newId());
        addRule(rule);
    }
    return printRule;
}

QByteArray FirewallRuleList::toTableData(bool withSecondPort) const {
    QJsonArray rows;
    for (const FirewallRule& rule : rules_) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), rule.name());
        object.insert(QStringLiteral("type"), rule.direction());
        object.insert(QStringLiteral("localIp"),
                      addressWithPrefix(rule.localIpMode(), rule.localIp(), rule.localMask()));
        // The mode wins over the stored text: mode 1 writes -1 whatever port the field still
        // holds, and mode 0 ends as 0 through portNumber.
        const QString remotePort = rule.remotePortMode() == 1   ? QStringLiteral("-1")
                                   : rule.remotePortMode() == 2 ? rule.remotePort()
                                                                : QString();
        QString localPort = rule.localPortMode() == 1   ? QStringLiteral("-1")
                            : rule.localPortMode() == 2 ? rule.localPort()
                                                        : QString();
        const QString secondPort = rule.localPortMode() == 2 ? rule.localPort1() : QString();
        // An outbound rule's "localPort" carries its remote port.
        if (rule.direction() == 0) {
            // With remote port 443, "localPort" and "remotePort" both become 443.
            localPort = remotePort;
        }
        object.insert(QStringLiteral("localPort"), portNumber(localPort));
        // For a printer that does not know the key it is left out altogether, not sent as 0.
        if (withSecondPort) {
            object.insert(QStringLiteral("localPort0"), portNumber(secondPort));
        }
        object.insert(QStringLiteral("remoteIp"),
                      addressWithPrefix(rule.remoteIpMode(), rule.remoteIp(), rule.remoteMask()));
        object.insert(QStringLiteral("remotePort"), portNumber(remotePort));
        object.insert(QStringLiteral("protocol"), rule.protocol());
        rows.append(object);
    }
    // An empty list still gives the whole envelope, with an empty "data" array.
    QJsonObject envelope;
    envelope.insert(QStringLiteral("dataType"), QStringLiteral("firewall"));
    envelope.insert(QStringLiteral("data"), rows);
    envelope.insert(QStringLiteral("updatePolicy"), QStringLiteral("clear"));
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}
