#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// One rule of the printer's firewall table. The three mode numbers use 1 for "any" and 2 for
// "given"; 0 means neither.
class FirewallRule {
public:
    QString name() const { return name_; }
    void setName(const QString& value) { name_ = value; }
    QString localIp() const { return localIp_; }
    void setLocalIp(const QString& value) { localIp_ = value; }
    int localIpMode() const { return localIpMode_; }
    void setLocalIpMode(int value) { localIpMode_ = value; }
    QString localPort() const { return localPort_; }
    void setLocalPort(const QString& value) { localPort_ = value; }
    // The second local port ("localPort0" on the printer); empty when the rule has none.
    QString localPort1() const { return localPort1_; }
    void setLocalPort1(const QString& value) { localPort1_ = value; }
    QString localMask() const { return localMask_; }
    void setLocalMask(const QString& value) { localMask_ = value; }
    int localPortMode() const { return localPortMode_; }
    void setLocalPortMode(int value) { localPortMode_ = value; }
    QString remoteIp() const { return remoteIp_; }
    void setRemoteIp(const QString& value) { remoteIp_ = value; }
    int remoteIpMode() const { return remoteIpMode_; }
    void setRemoteIpMode(int value) { remoteIpMode_ = value; }
    QString remotePort() const { return remotePort_; }
    void setRemotePort(const QString& value) { remotePort_ = value; }
    QString remoteMask() const { return remoteMask_; }
    void setRemoteMask(const QString& value) { remoteMask_ = value; }
    int remotePortMode() const { return remotePortMode_; }
    void setRemotePortMode(int value) { remotePortMode_ = value; }
    // 1 inbound, 0 outbound.
    int direction() const { return direction_; }
    void setDirection(int value) { direction_ = value; }
    // "TCP", "UDP" or "RAW".
    QString protocol() const { return protocol_; }
    void setProtocol(const QString& value) { protocol_ = value; }
    // The tool's own key of the rule; never sent to the printer.
    QString id() const { return id_; }
    void setId(const QString& value) { id_ = value; }

    // 32 upper-case hexadecimal digits of a new random UUID.
    static QString newId();

    // The keys of the printer's rule that held no number (neither a JSON number nor a decimal
    // text); such a rule is never written back.
    QStringList unreadableKeys() const { return unreadableKeys_; }
    void addUnreadableKey(const QString& key) { unreadableKeys_.append(key); }
    // Why the rule cannot go to the printer as it stands (a field outside its form, named in the
    // text), or empty.
    QString problem() const;

private:
    QString name_;
    QString localIp_;
    int localIpMode_ = 0;
    QString localPort_;
    QString localPort1_;
    QString localMask_;
    int localPortMode_ = 0;
    QString remoteIp_;
    int remoteIpMode_ = 0;
    QString remotePort_;
    QString remoteMask_;
    int remotePortMode_ = 0;
    int direction_ = 0;
    QString protocol_;
    QString id_;
    QStringList unreadableKeys_;
};

// Why a given remote address with its prefix length is not taken, or empty. Taken are a whole
// address (isIpv4Address) other than 0.0.0.0 and 255.255.255.255, and a network written by its
// leading one to three parts with the rest empty ("10.1.."), whose prefix length then covers no
// more than the parts given (at most 16 for "10.1..").
QString remoteAddressProblem(const QString& address, int prefixLength);

// The rules in the order the printer gave them or the administrator added them.
class FirewallRuleList {
public:
    int count() const { return static_cast<int>(rules_.size()); }
    std::vector<FirewallRule> rules() const { return rules_; }
    void clear() { rules_.clear(); }
    bool containsId(const QString& id) const;
    bool containsName(const QString& name) const;
    // A new empty record when no rule has the id.
    FirewallRule ruleById(const QString& id) const;
    // The id of the first "RAW" rule, or empty.
    QString rawRuleId() const;
    // Whether the first rule called name is another rule than id.
    bool isNameTaken(const QString& id, const QString& name) const;
    // Replaces the rule with the same id in its place, or appends.
    void addRule(const FirewallRule& rule);
    void replaceRule(const FirewallRule& rule);
    void removeRule(const QString& id);

    // Adds the rules of a "firewall" table text, each with a new id; true when one of them is the
    // print rule (inbound "RAW" on 9100 or 9101). A text that is not JSON adds none.
    bool addFromTable(const QByteArray& tableData);
    // The first rule that cannot be written (FirewallRule::problem), as a text naming it; or empty.
    QString firstProblem() const;
    // The whole table as the printer takes it, replacing its own ("updatePolicy" "clear"), compact.
    // withSecondPort: the printer (server 2.4.0 on) knows "localPort0".
    QByteArray toTableData(bool withSecondPort) const;

private:
    std::vector<FirewallRule> rules_;
};
