// The strategy XML and the strategy store in an encrypted file that the sqlcipher shell opens
// with the databases' key.

#include "DatabaseTestSupport.h"
#include "StrategyDomain.h"
#include "StrategyStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Compared as a whole string, so the one-space indents, the element order and the final newline
// all count. An empty element is expected as an opening and a closing tag, not as a self-closing
// one.
const char* const kTwoAddresses = R"(<?xml version="1.0" encoding="UTF-8"?>
<Strategies>
 <Strategy type="Auth">
  <AuthType>IP</AuthType>
  <WhiteList>
   <User></User>
   <IP>192.0.2.10;192.0.2.11</IP>
   <IPMAC></IPMAC>
   <Card></Card>
  </WhiteList>
  <BlackList>
   <User></User>
   <IP></IP>
   <IPMAC></IPMAC>
   <Card></Card>
  </BlackList>
 </Strategy>
</Strategies>
)";

// The debug lines written while it is installed.
class DebugLines {
public:
    // A Qt message handler is a plain function pointer, so the lambda can capture nothing and
    // writes to the static list instead. That list outlives each instance, which is why it is
    // cleared here.
    DebugLines() {
        lines().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { lines().append(text); });
    }
    ~DebugLines() { qInstallMessageHandler(previous_); }
    static QStringList& lines() {
        static QStringList all;
        return all;
    }
    // Counts the lines that contain the text, not only those equal to it.
    int count(const QString& text) const { return lines().filter(text).size(); }

private:
    QtMessageHandler previous_;
};

} // namespace

TEST(StrategyTest, TheDocumentIsWrittenLineByLineAndValid) {
    const QString two = StrategyDomain::toXml({"192.0.2.10", "192.0.2.11"});
    EXPECT_EQ(two.toStdString(), kTwoAddresses);
    const QString none = StrategyDomain::toXml({});
    EXPECT_TRUE(none.contains("<AuthType>None</AuthType>"));
    // Without addresses the white list's IP element is empty as well as the black list's, hence
    // two.
    EXPECT_EQ(none.count("<IP></IP>"), 2);
    // The empty address is dropped without leaving a separator, and the others are escaped and
    // joined by ";".
    EXPECT_TRUE(StrategyDomain::toXml({"", "a&b", "<c"}).contains("<IP>a&amp;b;&lt;c</IP>"));

    QTemporaryDir folder;
    const QString path = folder.filePath("strategy.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(two.toUtf8());
    // Closing flushes the buffered text; xmllint is another process and reads only what has
    // reached the disk.
    file.close();
    const dbtest::Output lint = dbtest::run("xmllint", {"--noout", path});
    ASSERT_TRUE(lint.started);
    EXPECT_EQ(lint.exitCode, 0) << lint.err.toStdString();
}

TEST(StrategyTest, TheStoreKeepsEachAddressOnceInAnEncryptedFile) {
    dbtest::useBuiltSqlDrivers();
    QTemporaryDir folder;
    const QString path = folder.filePath("sub/dir/strategy.db");
    StrategyStore store;
    EXPECT_TRUE(store.selectStrategies(path).isEmpty());
    EXPECT_TRUE(store.deleteStrategies(path, {"10.0.0.1"}).isEmpty());
    // Reading from or deleting in a store that does not exist gives an empty list and creates no
    // file.
    EXPECT_FALSE(QFileInfo::exists(path));

    {
        // Making the file is no connection to announce; opening it again is.
        DebugLines debug;
        // The first insert also has to create the missing folders "sub/dir".
        ASSERT_TRUE(store.insertStrategy(path, "10.0.0.1"));
        EXPECT_EQ(debug.count(QStringLiteral("Succeed to connect database.")), 0);
        EXPECT_TRUE(store.insertStrategy(path, "10.0.0.2"));
        EXPECT_EQ(debug.count(QStringLiteral("Succeed to connect database.")), 1);
    }
    // A quote is a value like any other.
    EXPECT_TRUE(store.insertStrategy(path, "10.0.0.3' OR '1'='1"));
    EXPECT_FALSE(store.insertStrategy(path, "10.0.0.1"));
    EXPECT_EQ(store.selectStrategies(path), (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3' OR '1'='1"}));
    // A delete returns the addresses that remain, so an unknown address leaves all three.
    EXPECT_EQ(store.deleteStrategies(path, {"10.0.0.9"}).size(), 3);
    EXPECT_EQ(store.deleteStrategies(path, {"10.0.0.1", "10.0.0.3' OR '1'='1"}), QStringList{"10.0.0.2"});

    // The skip comes this late so that the checks of the store itself run even without the shell.
    if (QStringLiteral(QV_SQLCIPHER_SHELL).isEmpty()) {
        GTEST_SKIP() << "no sqlcipher shell";
    }
    const dbtest::Output keyed = dbtest::run(QStringLiteral(QV_SQLCIPHER_SHELL), {path},
                                             "PRAGMA key = 'tovreq';\nSELECT IP FROM Strategy;\n");
    EXPECT_TRUE(keyed.out.contains("10.0.0.2")) << keyed.err.toStdString();
    // The same query without the key must not show the address; this tells an encrypted file from
    // a plain one, which the keyed query alone would not prove.
    const dbtest::Output bare =
        dbtest::run(QStringLiteral(QV_SQLCIPHER_SHELL), {path}, "SELECT IP FROM Strategy;\n");
    EXPECT_FALSE(bare.out.contains("10.0.0.2"));
}
