// The firewall rule list and the "firewall" table JSON both ways.

#include "FirewallRule.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// Sets the three fields the list tests look at and leaves direction, addresses, ports and modes at
// the defaults of FirewallRule.
FirewallRule rule(const QString& id, const QString& name, const QString& protocol = QStringLiteral("TCP")) {
    FirewallRule entry;
    entry.setId(id);
    entry.setName(name);
    entry.setProtocol(protocol);
    return entry;
}

// Direction 1 is what the table writes as "type":1, and both ports are held as text although the
// JSON carries them as numbers. localPort1 stays unset, which the 240 layout below relies on.
FirewallRule printRule() {
    FirewallRule entry = rule(QStringLiteral("A"), QStringLiteral("name1"), QStringLiteral("RAW"));
    entry.setLocalIp(QStringLiteral("0.0.0.0/0"));
    entry.setLocalPort(QStringLiteral("9100"));
    entry.setRemoteIp(QStringLiteral("0.0.0.0/0"));
    entry.setRemotePort(QStringLiteral("-1"));
    entry.setDirection(1);
    entry.setLocalIpMode(1);
    entry.setLocalPortMode(2);
    entry.setRemoteIpMode(1);
    entry.setRemotePortMode(1);
    return entry;
}

} // namespace

// Matching is case-sensitive: rawRuleId() passes over rule 2 with "raw" and returns "3", and "Web"
// does not clash with "web".
TEST(FirewallRuleTest, TheListKeepsItsOrderAndFindsByExactText) {
    FirewallRuleList list;
    list.addRule(rule("1", "web"));
    list.addRule(rule("2", "raw", "raw"));
    list.addRule(rule("3", "print", "RAW"));
    EXPECT_EQ(list.rawRuleId(), QStringLiteral("3"));
    // The id names the rule being edited, so its own name does not count as taken. An empty id
    // excludes no rule, which suits a rule that has no id yet.
    EXPECT_FALSE(list.isNameTaken("1", "web"));
    EXPECT_TRUE(list.isNameTaken("2", "web"));
    EXPECT_TRUE(list.isNameTaken(QString(), "web"));
    EXPECT_FALSE(list.isNameTaken(QString(), "Web"));

    // Adding a rule whose id is already present replaces it in place: the count stays 3 and the
    // changed rule is still at the front.
    FirewallRule changed = rule("1", "web2", "UDP");
    list.addRule(changed);
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.rules().front().name(), QStringLiteral("web2"));

    // An unknown id yields a rule with an empty id and mode 0, so callers must test the id to tell
    // a miss from a hit.
    EXPECT_TRUE(list.ruleById("none").id().isEmpty());
    EXPECT_EQ(list.ruleById("none").localPortMode(), 0);
    list.removeRule("none");
    EXPECT_EQ(list.count(), 3);
    list.removeRule("2");
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.rules().back().id(), QStringLiteral("3"));

    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(FirewallRule::newId()).hasMatch());
}

// The comparison is on exact text, so key order (alphabetical), missing whitespace and unquoted
// port numbers all count. Passing true adds localPort0, written as 0 here because the rule has no
// second port; passing false drops the key entirely.
TEST(FirewallRuleTest, TheTableIsWrittenCompactWithTheSecondPortFromServer240) {
    FirewallRuleList list;
    list.addRule(printRule());
    EXPECT_EQ(
        list.toTableData(true).toStdString(),
        R"({"data":[{"localIp":"0.0.0.0/0","localPort":9100,"localPort0":0,"name":"name1","protocol":"RAW",)"
        R"("remoteIp":"0.0.0.0/0","remotePort":-1,"type":1}],"dataType":"firewall","updatePolicy":"clear"})");
    EXPECT_EQ(
        list.toTableData(false).toStdString(),
        R"({"data":[{"localIp":"0.0.0.0/0","localPort":9100,"name":"name1","protocol":"RAW",)"
        R"("remoteIp":"0.0.0.0/0","remotePort":-1,"type":1}],"dataType":"firewall","updatePolicy":"clear"})");
    EXPECT_EQ(FirewallRuleList().toTableData(true).toStdString(),
              R"({"data":[],"dataType":"firewall","updatePolicy":"clear"})");
}

TEST(FirewallRuleTest, ReadingDerivesTheModesAndTheOutboundPort) {
    FirewallRuleList list;
    // The last element, 5, is not an object, yet it still produces a rule, which makes four.
    const bool print = list.addFromTable(R"({"dataType":"firewall","data":[
        {"name":"out","type":0,"localIp":"192.168.1.5/24","localPort":515,"remoteIp":"10.1.2.3/16","remotePort":443,"protocol":"TCP"},
        {"name":"raw","type":1,"localIp":"0.0.0.0/0","localPort":9101,"remoteIp":"0.0.0.0/0","remotePort":9100,"protocol":"RAW","localPort0":7},
        {"name":"quoted","type":1,"localPort":"9100","protocol":"RAW"},
        5]})");
    EXPECT_TRUE(print);
    const std::vector<FirewallRule> rules = list.rules();
    // Stops the test here on a wrong size, since the indexing below would otherwise run past the
    // end of the vector.
    ASSERT_EQ(rules.size(), 4u);
    // For this outbound rule (type 0) the local port 515 is discarded and becomes "-1" with mode
    // 1, and the local address gets mode 1 although its text is kept. The remote side holds
    // specific values, so its modes are 2.
    const FirewallRule& out = rules[0];
    EXPECT_EQ(out.localIp(), QStringLiteral("192.168.1.5"));
    EXPECT_EQ(out.localMask(), QStringLiteral("24"));
    EXPECT_EQ(out.localIpMode(), 1);
    EXPECT_EQ(out.localPort(), QStringLiteral("-1"));
    EXPECT_EQ(out.localPortMode(), 1);
    EXPECT_EQ(out.remoteIp(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(out.remoteMask(), QStringLiteral("16"));
    EXPECT_EQ(out.remoteIpMode(), 2);
    EXPECT_EQ(out.remotePortMode(), 2);
    EXPECT_TRUE(out.localPort1().isEmpty());
    // For this inbound RAW rule the remote port 9100 is replaced by "-1" with mode 1, while
    // localPort0 arrives as localPort1.
    const FirewallRule& raw = rules[1];
    EXPECT_EQ(raw.remotePort(), QStringLiteral("-1"));
    EXPECT_EQ(raw.remotePortMode(), 1);
    EXPECT_EQ(raw.remoteIpMode(), 1);
    EXPECT_EQ(raw.localPort1(), QStringLiteral("7"));
    // A port sent as a decimal text reads as the number; a missing one is noted, never written as 0.
    EXPECT_EQ(rules[2].localPort(), QStringLiteral("9100"));
    // The entry also lacks both addresses, but only the missing port is listed as unreadable.
    EXPECT_EQ(rules[2].unreadableKeys(), QStringList{QStringLiteral("remotePort")});
    EXPECT_TRUE(rules[0].problem().isEmpty());
    EXPECT_TRUE(rules[1].problem().isEmpty());
    EXPECT_FALSE(rules[2].problem().isEmpty());
    EXPECT_TRUE(rules[3].name().isEmpty());
    EXPECT_FALSE(rules[3].problem().isEmpty());
    EXPECT_NE(rules[0].id(), rules[1].id());

    FirewallRuleList written;
    written.addRule(out);
    EXPECT_EQ(
        written.toTableData(false).toStdString(),
        R"({"data":[{"localIp":"0.0.0.0/0","localPort":443,"name":"out","protocol":"TCP",)"
        R"("remoteIp":"10.1.2.3/16","remotePort":443,"type":0}],"dataType":"firewall","updatePolicy":"clear"})");
}

TEST(FirewallRuleTest, OnlyAnInboundRawRuleOnAPrintPortIsThePrintRule) {
    struct Case {
        const char* table;
        bool print;
    };
    // The second to fourth rows each change one value of the first: port, direction, then protocol
    // case. The first row has no name, addresses, remote port or dataType, so the result does not
    // depend on them.
    const Case cases[] = {
        {R"({"data":[{"type":1,"protocol":"RAW","localPort":9100}]})", true},
        {R"({"data":[{"type":1,"protocol":"RAW","localPort":9102}]})", false},
        {R"({"data":[{"type":0,"protocol":"RAW","localPort":9100}]})", false},
        {R"({"data":[{"type":1,"protocol":"raw","localPort":9100}]})", false},
        {R"({"data":{}})", false},
        {"not json", false},
    };
    for (const Case& entry : cases) {
        // A fresh list per row keeps rules of an earlier row from affecting the result.
        FirewallRuleList list;
        EXPECT_EQ(list.addFromTable(entry.table), entry.print) << entry.table;
    }
    FirewallRuleList none;
    none.addFromTable("not json");
    EXPECT_EQ(none.count(), 0);
}
