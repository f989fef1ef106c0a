// The identity rules of config.json: the table of code lengths and what each derives to.
#include "DeviceConfig.h"
#include "ToolConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how a device code is turned into provider, model, package and network settings by the
// rules in config.json. The fixture makes a program folder with package files, a test writes its
// rules there, and the readers find them through the program folder set for the whole process. A
// code such as QVOZMR0000460001 splits into the prefix QV, the provider key OZMR and, from the
// eleventh character, the model key 46. In these rules KLVD is listed twice and the series is in
// lower case, both on purpose for the tests below.
const char* const kTxRules = R"({
    "series": "tx",
    "Provider": [{"name": "OZMIRA", "key": "OZMR"}, {"name": "Old", "key": "KLVD"}, {"name": "Kelvadrin", "key": "KLVD"}],
    "Model": [{"name": "TX4460dn", "key": "46"}, {"name": "TW4462dn", "key": "62"}, {"name": "NoPkg", "key": "99"}],
    "mackey": ["3C1A00", "3C1A01"],
    "macRegExp": "[0-9A-Fa-f]{0,12}",
    "uidkey": "QV",
    "IPAdress": "192.168.1.100",
    "gateWay": "192.168.1.1",
    "mask": "255.255.255.0",
    "pkgPath": "packages"
})";

// Gives each test a program folder of its own with a packages folder in it but no config.json; a
// test that needs rules writes them.
class DeviceConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.isValid());
        setToolProgramDir(program_.path());
        QDir(program_.path()).mkpath("packages");
        // TX4460dn has one package and TW4462dn two, which makes its choice ambiguous. NoPkg has
        // just a hidden file and, below, a folder, and neither may count. The files stay empty, as
        // the search goes by name.
        for (const char* name : {"TX4460dn-2.9.tar.gz", "TW4462dn-a.tar.gz", "TW4462dn-b.tar.gz",
                                 ".NoPkg-hidden", "TV3000.tar.gz"}) {
            QFile file(program_.filePath(QString("packages/") + name));
            file.open(QIODevice::WriteOnly);
        }
        QDir(program_.path()).mkpath("packages/NoPkg-folder");
    }
    // The program folder is process-wide state, so it is cleared here, before program_ is
    // destroyed and the path leads nowhere.
    void TearDown() override { setToolProgramDir(QString()); }

    // Replaces earlier rules whole. The text is on disk when this returns, because the QFile
    // closes at the end of the scope; a reader must be made after that.
    void writeRules(const QByteArray& text) {
        QFile file(program_.filePath("config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir program_;
};

TEST_F(DeviceConfigTest, ReadsTheRulesFile) {
    writeRules(kTxRules);
    const ReadConfig rules;
    // Written as "tx" in the file: the series is turned to upper case.
    EXPECT_EQ(rules.series(), "TX");
    // Two providers share the key KLVD, and the later entry wins over "Old".
    EXPECT_EQ(rules.providers().value("KLVD"), "Kelvadrin");
    EXPECT_EQ(rules.models().size(), 3);
    EXPECT_EQ(rules.macKeys(), (QStringList{"3C1A00", "3C1A01"}));
    EXPECT_EQ(rules.uidKey(), "QV");
    EXPECT_EQ(rules.pkgPath(), "packages");
    EXPECT_EQ(rules.mask(), "255.255.255.0");

    // Text that is not JSON gives empty rules, not an error or the values read before.
    writeRules("{ not json");
    const ReadConfig broken;
    EXPECT_TRUE(broken.series().isEmpty());
    EXPECT_TRUE(broken.providers().isEmpty());
    EXPECT_TRUE(broken.macKeys().isEmpty());
}

// A code and all that must come out of it. One flag covers address, gateway and mask, as they are
// given or left out together.
struct CodeRow {
    const char* code;
    int result;
    const char* provider;
    const char* model;
    const char* packagePath;
    bool network;
};

// The first failing step decides the result: 34 for the prefix, 32 for the provider, 33 for the
// model, then 28 for several packages or 27 for none. What was found before the failure is kept,
// so QVOZMR0000770001 still has its provider. From 12 characters on, all steps run; QVKLVDzzzz46
// is just long enough to hold the model key. Network settings come with result 0 alone.
TEST_F(DeviceConfigTest, TxCodesByLength) {
    writeRules(kTxRules);
    const CodeRow rows[] = {
        {"QVOZMR0000460001", 0, "OZMIRA", "TX4460dn", "packages/TX4460dn-2.9.tar.gz", true},
        {"QVKLVDzzzz46", 0, "Kelvadrin", "TX4460dn", "packages/TX4460dn-2.9.tar.gz", true},
        {"XXOZMR0000460001", 34, "", "", "", false},
        {"QVABCD0000460001", 32, "", "", "", false},
        {"QVOZMR0000770001", 33, "OZMIRA", "", "", false},
        {"QVOZMR0000620001", 28, "OZMIRA", "TW4462dn", "", false},
        {"QVOZMR0000990001", 27, "OZMIRA", "NoPkg", "", false},
        // 6 to 11: the provider part only, and it is not kept.
        {"XXOZMR00", 0, "", "", "", true},
        {"QVABCD00", 32, "", "", "", false},
        // 2 to 5: the prefix only.
        {"QVOZ", 0, "", "", "", true},
        {"XXOZ", 34, "", "", "", false},
        {"X", 0, "", "", "", true},
        {"", 0, "", "", "", true},
    };
    // One object serves all rows, so a value left over from the row before would show.
    TXGetDeviceConfig rules;
    for (const CodeRow& row : rows) {
        SCOPED_TRACE(row.code);
        const DeviceConfig config = rules.getDeviceConfig(row.code);
        EXPECT_EQ(config.result, row.result);
        EXPECT_EQ(config.provider, row.provider);
        EXPECT_EQ(config.model, row.model);
        EXPECT_EQ(config.packagePath, row.packagePath);
        EXPECT_EQ(config.ipAddress, row.network ? "192.168.1.100" : "");
        EXPECT_EQ(config.gateway, row.network ? "192.168.1.1" : "");
        EXPECT_EQ(config.mask, row.network ? "255.255.255.0" : "");
        EXPECT_TRUE(config.reserved.isEmpty());
    }
}

// TV ignores the code and takes the provider and model from the rules. The slash at the end of
// pkgPath must not be doubled in the package path.
TEST_F(DeviceConfigTest, TvTakesItsOneModelWhateverTheCode) {
    writeRules(R"({"series": "TV", "Provider": [{"name": "TVcorp", "key": "TV"}],
                   "Model": [{"name": "TV3000", "key": "TV"}], "pkgPath": "packages/",
                   "IPAdress": "10.0.0.9"})");
    const DeviceConfig config = TVGetDeviceConfig().getDeviceConfig("anything");
    EXPECT_EQ(config.result, 0);
    EXPECT_EQ(config.provider, "TVcorp");
    EXPECT_EQ(config.model, "TV3000");
    EXPECT_EQ(config.packagePath, "packages/TV3000.tar.gz");
    EXPECT_EQ(config.ipAddress, "10.0.0.9");
}

// With no config.json the model is empty, so TV ends at 27. For TX the result depends on the
// length: 16 characters fail at the prefix, 8 at the provider, and a single one is too short for a
// check.
TEST_F(DeviceConfigTest, WithoutRulesTvFindsNoPackageAndTxCodesFail) {
    const DeviceConfig tv = TVGetDeviceConfig().getDeviceConfig("QVOZMR0000460001");
    EXPECT_EQ(tv.result, 27);
    TXGetDeviceConfig tx;
    EXPECT_EQ(tx.getDeviceConfig("QVOZMR0000460001").result, 34);
    EXPECT_EQ(tx.getDeviceConfig("QVOZMR00").result, 32);
    EXPECT_EQ(tx.getDeviceConfig("Q").result, 0);
}

TEST_F(DeviceConfigTest, FindPackageFile) {
    // Starts with a leftover value, to show that the search overwrites it.
    QString path = "stale";
    // The folder is given relative to the program folder, and the path found stays relative too.
    EXPECT_EQ(findPackageFile("packages", "TX4460dn", path), 0);
    EXPECT_EQ(path, "packages/TX4460dn-2.9.tar.gz");
    // Two files fit the model: none is picked, and the path from the call before is cleared.
    EXPECT_EQ(findPackageFile("packages", "TW4462dn", path), 28);
    EXPECT_TRUE(path.isEmpty());
    // The model is matched with its case, also where the file system would not care.
    EXPECT_EQ(findPackageFile("packages", "tx4460dn", path), 27);
    // Each file name begins with the empty text, yet an empty model finds nothing.
    EXPECT_EQ(findPackageFile("packages", "", path), 27);
    // Hidden files and folders are no packages.
    EXPECT_EQ(findPackageFile("packages", "NoPkg", path), 27);
    // A missing folder gives the same result as a folder without a fitting package.
    EXPECT_EQ(findPackageFile("absent", "TX4460dn", path), 27);
}

} // namespace
