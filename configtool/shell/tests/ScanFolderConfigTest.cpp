// The scan folder list and the "scanFolder" table JSON.

#include "pages/ScanFolderConfig.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Exercises the folder list in memory and the JSON it is read from and written to, with no printer
// involved. Entries reach a list by add or by addFromTable; the tests then look at them both by
// name and by position, since the two views must agree after an update or an activation. The last
// test goes the other way, from one folder to table bytes that are parsed again. This helper
// builds an SMB folder with no address, and each test makes its own lists, so their order does not
// matter.
ScanFolderConfig folder(const QString& name, int port = 445) {
    ScanFolderConfig config;
    config.setName(name);
    config.setDisplayName(name);
    config.setType(QStringLiteral("smb"));
    config.setPort(port);
    return config;
}

TEST(ScanFolderConfigTest, TheListIndexesByNameAndKeepsTheOrderOfAdding) {
    ShareFolderConfigList list;
    list.add(folder("b"));
    list.add(folder("a"));
    // A repeated name is neither merged nor refused: it takes a third place, and lookup by name
    // answers with the later entry, port 21 instead of 445.
    list.add(folder("b", 21));
    ASSERT_EQ(list.folders().size(), 3);
    EXPECT_EQ(list.folder("b").port(), 21);
    EXPECT_EQ(list.folders().at(0).name(), QStringLiteral("b"));

    EXPECT_FALSE(list.update(folder("zz")));
    EXPECT_TRUE(list.update(folder("b", 2121)));
    EXPECT_EQ(list.folders().at(0).port(), 2121);
    // An update reaches both entries named b, at positions 0 and 2, not just the one that lookup
    // returns.
    EXPECT_EQ(list.folders().at(2).port(), 2121);

    EXPECT_TRUE(list.remove("b"));
    ASSERT_EQ(list.folders().size(), 2);
    EXPECT_EQ(list.folders().at(0).name(), QStringLiteral("a"));
    EXPECT_FALSE(list.contains("b"));
    // Removing an unknown name still returns true, unlike update, so the result does not tell
    // whether anything was there.
    EXPECT_TRUE(list.remove("absent"));
    // An unknown name yields a blank folder with port 0, so contains is the way to tell it from a
    // stored one.
    EXPECT_EQ(list.folder("absent").port(), 0);
    EXPECT_FALSE(list.folder("absent").isActive());
}

TEST(ScanFolderConfigTest, ActivatingLeavesOneActiveFolderOrNone) {
    ShareFolderConfigList list;
    ScanFolderConfig first = folder("first");
    first.setActive(true);
    list.add(first);
    list.add(folder("second"));
    // A separate object with the same name: activate has to find the stored entry by name.
    ScanFolderConfig target = folder("second");
    target.setActive(true);
    list.activate(target);
    EXPECT_FALSE(list.folder("first").isActive());
    EXPECT_TRUE(list.folder("second").isActive());
    EXPECT_TRUE(list.folders().at(1).isActive());

    // Activating a name the list lacks still clears the active mark on the others, which leaves
    // none active.
    ScanFolderConfig stranger = folder("stranger");
    stranger.setActive(true);
    list.activate(stranger);
    for (const ScanFolderConfig& entry : list.folders()) {
        EXPECT_FALSE(entry.isActive());
    }
}

// The printer sends a port as a JSON number or as a decimal text; anything else is noted on the
// folder, which then goes back to the printer with nothing.
TEST(ScanFolderConfigTest, PortsReadAsNumbersOrDecimalTexts) {
    ShareFolderConfigList list;
    // The third element, 7, is no object, yet it takes a place as a nameless folder, so positions
    // match the table's.
    list.addFromTable(R"({"dataType":"scanFolder","data":[
        {"name":"n","type":"ftp","address":"10.0.0.1","port":"21","pathName":"/in","loginName":"u",
         "loginPassword":"p","dataPortMin":45000,"dataPortMax":45100,"active":true},
        {"name":"m","port":445,"dataPortMin":"45000","active":"yes"},
        7]})");
    ASSERT_EQ(list.folders().size(), 3);
    const ScanFolderConfig n = list.folders().at(0);
    EXPECT_EQ(n.port(), 21);
    EXPECT_EQ(n.displayName(), QStringLiteral("n"));
    EXPECT_EQ(n.dataPortMax(), 45100);
    EXPECT_TRUE(n.isActive());
    EXPECT_TRUE(n.problem().isEmpty()) << n.problem().toStdString();
    const ScanFolderConfig m = list.folders().at(1);
    EXPECT_EQ(m.port(), 445);
    EXPECT_EQ(m.dataPortMin(), 45000);
    // Only a JSON boolean counts here; the text "yes" reads as inactive.
    EXPECT_FALSE(m.isActive());
    // No address: this folder cannot be written back.
    EXPECT_FALSE(m.problem().isEmpty());
    EXPECT_TRUE(list.folders().at(2).name().isEmpty());

    struct PortCase {
        const char* json;
        bool taken;
    };
    // Each row is an FTP folder, which needs both data ports. "02121" fails for its leading zero
    // though its value is in range, and 99999 exceeds 65535.
    const PortCase ports[] = {
        {R"("port":2121,"dataPortMin":45000,"dataPortMax":"45100")", true},
        {R"("port":"2121","dataPortMin":"45000","dataPortMax":45100)", true},
        {R"("port":"02121","dataPortMin":45000,"dataPortMax":45100)", false},
        {R"("port":" 2121","dataPortMin":45000,"dataPortMax":45100)", false},
        {R"("port":"2121abc","dataPortMin":45000,"dataPortMax":45100)", false},
        {R"("port":2121.5,"dataPortMin":45000,"dataPortMax":45100)", false},
        {R"("port":0,"dataPortMin":45000,"dataPortMax":45100)", false},
        {R"("port":99999,"dataPortMin":45000,"dataPortMax":45100)", false},
        {R"("port":true,"dataPortMin":45000,"dataPortMax":45100)", false},
        {R"("dataPortMin":45000,"dataPortMax":45100)", false},
        {R"("port":"21","dataPortMin":"x","dataPortMax":45100)", false},
        {R"("port":"21","dataPortMin":0,"dataPortMax":45100)", false},
        {R"("port":"21")", false},
    };
    for (const PortCase& c : ports) {
        SCOPED_TRACE(c.json);
        ShareFolderConfigList one;
        // The fixed part ends in a comma, so a row must neither start nor end with one.
        one.addFromTable(QByteArray(R"({"data":[{"name":"f","type":"ftp","address":"10.0.0.1",)") + c.json +
                         "}]}");
        ASSERT_EQ(one.folders().size(), 1);
        EXPECT_EQ(one.folders().at(0).problem().isEmpty(), c.taken)
            << one.folders().at(0).problem().toStdString();
    }
    // An SMB folder needs no data ports.
    ShareFolderConfigList smb;
    smb.addFromTable(R"({"data":[{"name":"s","type":"smb","address":"10.0.0.1","port":445}]})");
    EXPECT_TRUE(smb.folders().at(0).problem().isEmpty());

    ShareFolderConfigList untouched;
    untouched.addFromTable("not json");
    // Here data is an object instead of an array, so nothing is added.
    untouched.addFromTable(R"({"data":{"name":"x"}})");
    EXPECT_TRUE(untouched.folders().isEmpty());
}

TEST(ScanFolderConfigTest, WrittenTablesCarryThePortAsTextAndTheDataPortsAsNumbers) {
    ScanFolderConfig config = folder("x", 21);
    config.setDataPortMin(1000);
    const QJsonObject envelope = QJsonDocument::fromJson(scanFolderTableData(config, "append")).object();
    EXPECT_EQ(envelope.value("dataType").toString(), QStringLiteral("scanFolder"));
    EXPECT_EQ(envelope.value("updatePolicy").toString(), QStringLiteral("append"));
    const QJsonObject written = envelope.value("data").toArray().at(0).toObject();
    // The exact count makes an added or dropped key fail here.
    EXPECT_EQ(written.size(), 10);
    // Comparing QJsonValue objects checks the type too: a number 21 would not equal the text "21".
    EXPECT_EQ(written.value("port"), QJsonValue(QStringLiteral("21")));
    EXPECT_EQ(written.value("dataPortMin"), QJsonValue(1000));
    EXPECT_EQ(written.value("active"), QJsonValue(false));
    EXPECT_FALSE(scanFolderTableData(config, "cover").contains(' '));
}

} // namespace
