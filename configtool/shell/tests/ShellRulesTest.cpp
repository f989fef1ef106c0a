// The operation recorder's table, the status listener's codes and the password rules.

#include "ChangePwdDialog.h"
#include "ListenPrinterStatus.h"
#include "LoginContext.h"
#include "logs/ClientDecorator.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

TEST(ShellRulesTest, OperationNamesMatchWithoutCaseAndLabelTheirDetails) {
    QTemporaryDir folder;
    ClientDecorator recorder(nullptr, folder.path());
    struct Case {
        const char* name;
        int value;
        QString detail;
    };
    // A name's value and its label are looked up separately: tcquerylog has a value but no label,
    // so its detail comes back bare. A name the lookup doesn't find, and a null one, give -1 and
    // the detail unchanged.
    const Case cases[] = {
        {"login", ClientDecorator::LOGIN, QStringLiteral("用户名: d")},
        {"getNetworkConfig", ClientDecorator::GETNETWORKCONFIG, QStringLiteral("网络配置: d")},
        {"confirmUpgrade", ClientDecorator::CONFIRMUPGRADE, QStringLiteral("类型: d")},
        {"tcquerylog", ClientDecorator::TCQUERYLOG, QStringLiteral("d")},
        {"FIREWALLADD", -1, QStringLiteral("d")},
        {"SANSHAREFOLDER", -1, QStringLiteral("d")},
        {nullptr, -1, QStringLiteral("d")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name ? entry.name : "null");
        EXPECT_EQ(recorder.methodValue(entry.name), entry.value);
        EXPECT_EQ(recorder.detailText(entry.name, QStringLiteral("d")), entry.detail);
    }
    // These two names appear in different letter cases, and an unknown name yields an empty
    // category rather than an error.
    EXPECT_EQ(recorder.operationInfo("getbuffer").category, QStringLiteral("系统管理"));
    EXPECT_EQ(recorder.operationInfo("getDeviceID").category, QStringLiteral("设备管理"));
    EXPECT_TRUE(recorder.operationInfo("nothing").category.isEmpty());
}

TEST(ShellRulesTest, NothingIsRecordedBeforeALogin) {
    QTemporaryDir folder;
    const auto context = QSharedPointer<LoginContext>::create(QString(), QString(), QString(), QString(),
                                                              QString(), 0, 0, LoginContext::kNetworkMode);
    // The provider outlives this test's scope and its lambda keeps the context alive, so it is
    // cleared at the end. An early return before that would leave this context in place for later
    // tests in the same process.
    setLoginContextProvider([context] { return context; });
    ClientDecorator recorder(nullptr, folder.path());
    EXPECT_EQ(recorder.record("login", 0, QString()), -1);
    QString result;
    EXPECT_EQ(recorder.queryUserLog(QStringLiteral(R"({"logType":2})"), result), -1);
    // A refused call must also leave no trace on disk: not even an empty log file may appear in
    // the folder.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    setLoginContextProvider(nullptr);
}

TEST(ShellRulesTest, StatusCodesAndThePollsOutcome) {
    // A state from 0 to 8 is added to 10000, so 8 gives 10008. The neighbours on both sides, -1
    // and 9, give 0.
    EXPECT_EQ(ListenPrinterStatus::printerStateToCode(0), 10000);
    EXPECT_EQ(ListenPrinterStatus::printerStateToCode(8), 10008);
    EXPECT_EQ(ListenPrinterStatus::printerStateToCode(9), 0);
    EXPECT_EQ(ListenPrinterStatus::printerStateToCode(-1), 0);
    // A warning is a single bit, and its code is 20001 plus the bit's position: 16384 is bit 14,
    // hence 20015. Two bits at once (3) or bit 15 (32768) give 0.
    EXPECT_EQ(ListenPrinterStatus::printerWarningToCode(1), 20001);
    EXPECT_EQ(ListenPrinterStatus::printerWarningToCode(16384), 20015);
    EXPECT_EQ(ListenPrinterStatus::printerWarningToCode(3), 0);
    EXPECT_EQ(ListenPrinterStatus::printerWarningToCode(32768), 0);

    // Without a session the poll finds no link.
    ListenPrinterStatus listener;
    EXPECT_TRUE(listener.isListening());
    QSignalSpy changed(&listener, &ListenPrinterStatus::printerStatusChanged);
    listener.updatePrinterStatus(QString());
    // Asserted rather than expected, because the next line reads the first recorded signal and
    // there must be one.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).toBool());
    // Stopping twice in a row is allowed, and one start is enough to listen again afterwards.
    listener.stopListenPrinterStatus(true);
    listener.stopListenPrinterStatus(true);
    EXPECT_FALSE(listener.isListening());
    listener.startListenPrinterStatus(true);
    EXPECT_TRUE(listener.isListening());
}

TEST(ShellRulesTest, PasswordRulesDecideInTheirOrder) {
    struct Case {
        const char* oldPassword;
        const char* newPassword;
        const char* confirmation;
        int result;
    };
    // Rows that break several rules pin the order. "Short1" against "Other1" reports the mismatch
    // (20003) before anything else, and "same" reports the unchanged password (20002) although it
    // also lacks a capital and a digit. Empty new passwords give 20005 even when the old one is
    // empty too, as does the last row with its 21 characters. 20006 stands for a missing capital,
    // small letter or digit, one row each.
    const Case cases[] = {
        {"old", "Short1", "Other1", 20003},
        {"Abcdefg1", "Abcdefg1", "Abcdefg1", 20002},
        {"same", "same", "same", 20002},
        {"", "", "", 20005},
        {"old", "", "", 20005},
        {"", "Abcdefg1", "Abcdefg1", 10000},
        {"old", "abcdefg1", "abcdefg1", 20006},
        {"old", "ABCDEFG1", "ABCDEFG1", 20006},
        {"old", "Abcdefgh", "Abcdefgh", 20006},
        {"old", "Abcdefg1234567890abcd", "Abcdefg1234567890abcd", 20005},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.newPassword);
        EXPECT_EQ(
            ChangePwdDialog::checkPasswordRules(entry.oldPassword, entry.newPassword, entry.confirmation),
            entry.result);
    }
}

} // namespace
