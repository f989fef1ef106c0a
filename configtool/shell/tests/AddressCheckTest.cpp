/*
 * Checks the rules for written addresses, ports and printer numbers against tables of inputs and
 * expected results. Each test walks its table and names the current row in the failure trace, so a
 * new case is normally just a new row. Out-parameters start with a marker value, which shows
 * whether a refused or successful call left them alone. The network settings check is also run on
 * the plain address table, which ties the two readings of an address together.
 */
#include "shell/AddressCheck.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// One set of network settings and the rule it breaks. The rule number exists only in this test:
// checkIpConfig itself returns 0 or 1, and the rule is recognised by its message.
struct ConfigCase {
    const char* ip;
    const char* mask;
    const char* gateway;
    int rule; // the first rule that fails, 0 when all pass
};

// Indexed by ConfigCase::rule, in the order in which the rules are checked. Entry 0 is null
// because a passing configuration has no message. Entries 3 and 9 share one text, so the message
// alone does not tell the address rule from the gateway rule.
const char* const kRuleMessages[] = {
    nullptr,
    "请输入格式正确的IP地址。",
    "IP地址的第一组数字介于1到223之间，并且不等于127。",
    "无法使用子网10.211.135.0/24。",
    "请输入格式正确的子网掩码。",
    "子网掩码地址无效。",
    "子网掩码必须是相邻的。",
    "请输入格式正确的默认网关",
    "网关的第一组数字介于1到223之间，并且不等于127。",
    "无法使用子网10.211.135.0/24。",
    "不能将网关地址的主机地址部分的所有位都设为0或都设为1。",
    "默认网关不在由IP地址和子网掩码定义的同一子网上。",
    "IP地址或子网掩码无效。",
    "不能将IP地址的主机地址部分的所有位都设为0或都设为1。",
    "更改后的IP地址不能与网关地址相同。",
};

const ConfigCase kConfigCases[] = {
    {"192.168.1.10", "255.255.255.0", "192.168.1.1", 0},
    {"10.1.2.3", "255.0.0.0", "10.1.2.1", 0},
    {"172.16.5.4", "255.255.0.0", "172.16.0.1", 0},
    // 1: the address's form; no leading zeros, no blanks, nothing after the last number
    {"010.1.1.1", "255.255.255.0", "10.1.1.2", 1},
    {"", "255.255.255.0", "192.168.1.1", 1},
    {"...", "255.255.255.0", "192.168.1.1", 1},
    {"192.168.1.256", "255.255.255.0", "192.168.1.1", 1},
    {"192.168.1.10\n", "255.255.255.0", "192.168.1.1", 1},
    {" 192.168.1.10", "255.255.255.0", "192.168.1.1", 1},
    {"192.168.1", "255.255.255.0", "192.168.1.1", 1},
    // 2: first number of the address
    {"127.0.0.1", "255.0.0.0", "127.0.0.2", 2},
    {"224.0.0.1", "255.255.255.0", "224.0.0.2", 2},
    {"0.1.2.3", "255.0.0.0", "0.1.2.1", 2},
    // 3: the reserved subnet, whatever the mask
    {"10.211.135.7", "255.0.255.0", "10.211.135.1", 3},
    {"10.211.136.7", "255.255.255.0", "10.211.136.1", 0},
    // 4 to 6: the mask
    {"192.168.1.10", "255.255.255.0 ", "192.168.1.1", 4},
    {"192.168.1.10", "255.255.255.255", "192.168.1.1", 5},
    {"192.168.1.10", "0.0.0.0", "192.168.1.1", 5},
    {"192.168.1.10", "255.0.255.0", "192.168.1.1", 6},
    {"192.168.1.10", "0.255.255.255", "192.168.1.1", 6},
    // 7 to 9: the gateway's own form and range; an empty address editor reads "..."
    {"192.168.1.10", "255.255.255.0", "...", 7},
    {"192.168.1.10", "255.255.255.0", "127.0.0.1", 8},
    {"10.211.136.7", "255.0.0.0", "10.211.135.1", 9},
    // 10: the gateway's host part
    {"192.168.1.10", "255.255.255.0", "192.168.1.255", 10},
    {"192.168.1.10", "255.255.255.0", "192.168.1.0", 10},
    // 11: the gateway outside the address's subnet
    {"192.168.1.10", "255.255.255.0", "192.168.2.1", 11},
    // 12: the class rule on the address's first number
    {"192.168.1.10", "128.0.0.0", "192.168.1.1", 12},
    {"192.168.1.10", "192.0.0.0", "192.168.1.1", 12},
    {"192.168.1.10", "224.0.0.0", "192.168.1.1", 0},
    {"128.1.1.1", "128.0.0.0", "128.1.1.2", 12},
    {"10.1.2.3", "128.0.0.0", "10.1.2.1", 0},
    // 13: the address's host part
    {"192.168.1.0", "255.255.255.0", "192.168.1.1", 13},
    {"192.168.1.255", "255.255.255.0", "192.168.1.1", 13},
    // 14: address and gateway the same
    {"192.168.1.10", "255.255.255.0", "192.168.1.10", 14},
};

TEST(AddressCheckTest, ReportsTheFirstRuleThatFails) {
    for (const ConfigCase& c : kConfigCases) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.mask + " / " + c.gateway);
        const QString untouched = QStringLiteral("untouched");
        // The marker proves that a passing check does not write to the message, not even to empty
        // it.
        QString message = untouched;
        const int result = checkIpConfig(QString::fromUtf8(c.ip), QString::fromUtf8(c.mask),
                                         QString::fromUtf8(c.gateway), message);
        if (c.rule == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(message, untouched);
        } else {
            EXPECT_EQ(result, 1);
            // Reached only for a rule other than 0, so the null entry is never compared. The
            // comparison is on UTF-8 bytes, so this source has to be compiled with UTF-8 string
            // literals.
            EXPECT_EQ(message.toStdString(), kRuleMessages[c.rule]);
        }
    }
}

TEST(AddressCheckTest, ReadsDottedTextAsABigEndianValue) {
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    // The row with 256 pins down that the parts are joined by OR: bit 0x100 is already set by the
    // 3 before it, so the result is 0x01020300, where adding would give 0x01020400. A fifth number
    // is ignored here, though isIpv4Address refuses such text.
    const Case cases[] = {
        {"1.2.3.4", 0x01020304u},
        {"255.255.255.0", 0xFFFFFF00u},
        {"0.0.0.0", 0u},
        {"1.2.3", 0u},
        {"", 0u},
        {"a.b.c.d", 0u},
        {"1.2.3.4.5", 0x01020304u},
        // No range check: the numbers are combined as they are read.
        {"1.2.3.256", 0x01020300u | 0x100u},
        {"99999999999.0.0.1", 0xFF000001u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ipv4ToUint(c.text), c.value);
    }
}

// One table per written form: what is an address, what is a port, what is a number of the printer's
// JSON. Everything else in Setwright reads through these.
TEST(AddressCheckTest, AnAddressIsFourPlainDecimalPartsAndNothingElse) {
    // The escaped rows are digits of other scripts. QChar::isDigit accepts them, so a check built
    // on it would let them through; only ASCII digits may pass.
    const std::pair<const char*, bool> cases[] = {
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"192.168.1.10", true},
        {"10.0.100.9", true},
        {"010.1.1.1", false},
        {"010.001.002.003", false},
        {"00.0.0.0", false},
        {"1.2.3.00", false},
        {"+10.1.1.1", false},
        {"10.1.1.+", false},
        {"-1.1.1.1", false},
        {"10.1.1.+1", false},
        {" 10.1.1.1", false},
        {"10.1.1.1 ", false},
        {"10. 1.1.1", false},
        {"256.1.1.1", false},
        {"1.2.3.256", false},
        {"1000.1.1.1", false},
        {"10.1..", false},
        {"...5", false},
        {"...", false},
        {"", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.4.", false},
        {"1,0.1.1.1", false},
        {"0x1.1.1.1", false},
        {"\xEF\xBC\x91\xEF\xBC\x90.1.1.1", false}, // full-width 10
        {"\xD9\xA1.1.1.1", false},                 // Arabic-Indic 1
        {"\xE0\xA5\xA7.1.1.1", false},             // Devanagari 1
        {"1.1.1.1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const QString text = QString::fromUtf8(c.first);
        EXPECT_EQ(isIpv4Address(text), c.second);
        QString message;
        // The network settings' check reads the same form.
        const int verdict =
            checkIpConfig(text, QStringLiteral("255.0.0.0"), QStringLiteral("10.0.0.1"), message);
        if (!c.second) {
            EXPECT_EQ(verdict, 1);
            EXPECT_EQ(message, QString::fromUtf8("请输入格式正确的IP地址。"));
        }
    }
}

TEST(AddressCheckTest, APortIsAPlainDecimalFrom1To65535) {
    // 4294967297 is 2 to the power of 32 plus 1, so a reader that wrapped to 32 bits would take it
    // for port 1.
    const std::pair<const char*, bool> cases[] = {
        {"1", true},      {"21", true},
        {"9100", true},   {"65535", true},
        {"0", false},     {"65536", false},
        {"99999", false}, {"0009100", false},
        {"09100", false}, {" 9100", false},
        {"9100 ", false}, {"+9100", false},
        {"-5", false},    {"80abc", false},
        {"", false},      {"4294967297", false},
        {"9,100", false}, {"9.1", false},
        {"1e3", false},   {"\xEF\xBC\x99\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x90", false}, // full-width 9100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(isPortText(QString::fromUtf8(c.first)), c.second);
        // The validator takes its text and cursor position by non-const reference, so it gets a
        // copy of its own.
        QString text = QString::fromUtf8(c.first);
        int position = 0;
        const QValidator::State state = PortValidator().validate(text, position);
        // Empty text must be Intermediate, because a line edit refuses a change that leads to
        // Invalid and the field could then not be cleared. Typing is not hindered, since each
        // beginning of a valid port is itself valid: 9, 91, 910, 9100.
        EXPECT_EQ(state, c.second ? QValidator::Acceptable
                                  : (text.isEmpty() ? QValidator::Intermediate : QValidator::Invalid));
    }
}

TEST(AddressCheckTest, PrinterNumbersAreJsonNumbersOrDecimalTexts) {
    struct Case {
        QJsonValue json;
        bool read;
        qint64 value;
    };
    // 4294967297 must come back whole, so the value is not cut to 32 bits. A fraction, 1e300 and a
    // twenty-digit text have no exact qint64 and are refused rather than rounded or clamped. A
    // JSON true does not count as 1.
    const Case cases[] = {
        {QJsonValue(2121), true, 2121},
        {QJsonValue(QStringLiteral("2121")), true, 2121},
        {QJsonValue(-1), true, -1},
        {QJsonValue(QStringLiteral("-1")), true, -1},
        {QJsonValue(0), true, 0},
        {QJsonValue(QStringLiteral("0")), true, 0},
        {QJsonValue(4294967297.0), true, 4294967297LL},
        {QJsonValue(21.5), false, 0},
        {QJsonValue(1e300), false, 0},
        {QJsonValue(QStringLiteral("021")), false, 0},
        {QJsonValue(QStringLiteral(" 21")), false, 0},
        {QJsonValue(QStringLiteral("+21")), false, 0},
        {QJsonValue(QStringLiteral("21abc")), false, 0},
        {QJsonValue(QStringLiteral("")), false, 0},
        {QJsonValue(QStringLiteral("-")), false, 0},
        {QJsonValue(QStringLiteral("99999999999999999999")), false, 0},
        {QJsonValue(QString::fromUtf8("\xEF\xBC\x92\xEF\xBC\x91")), false, 0},
        {QJsonValue(true), false, 0},
        {QJsonValue(), false, 0},
        {QJsonValue(QJsonValue::Undefined), false, 0},
        {QJsonValue(QJsonArray{21}), false, 0},
    };
    for (const Case& c : cases) {
        // A JSON document holds an array or an object, so the single value is wrapped in an array
        // for the trace. An undefined value becomes null there, so the null and undefined rows
        // print alike.
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.json}).toJson(QJsonDocument::Compact).toStdString());
        // No row expects 77, so finding it afterwards shows that a refused value left the output
        // untouched.
        qint64 value = 77;
        EXPECT_EQ(readJsonInteger(c.json, value), c.read);
        EXPECT_EQ(value, c.read ? c.value : 77);
    }
}

} // namespace
