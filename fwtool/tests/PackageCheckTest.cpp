// Firmware packages made here with the real tar and openssl programs and a key pair of the test's
// own, checked as the upgrade tab checks them.
#include "PackageCheck.h"
#include "Controler.h"
#include "PackageBuilder.h"
#include "ToolConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

void writeFile(const QString& path, const QByteArray& data) {
    ASSERT_TRUE(writeTestFile(path, data)) << path.toStdString();
}

const char* const kInfo = "# package description\n"
                          "FW__COUNT=2\n"
                          "FW__VERSION=\"firmware:2.9.2:20240301\"\n"
                          "FW1__DETAIL=root file system\n"
                          "FW1__VERSION=2.9.2\n"
                          "FW1__NAME=rootfs\n"
                          "FW2__VERSION=2.5.0\n"
                          "FW2__NAME=app\n"
                          "IMG__COUNT=1\n"
                          "IMG1__VERSION=1.1\n"
                          "IMG1__NAME=boot\n"
                          "DEVICE__MODEL=TX4460dn\n"
                          "DEVICE__PLATFORM=2k1000p\n"
                          "CONFIG__FILE=upload/commands/config-tx.sh\n";

class PackageCheckTest : public PackageTest {
protected:
    void SetUp() override {
        PackageTest::SetUp();
        QDir(work_.path()).mkpath(QStringLiteral("program"));
        setToolProgramDir(programDir());
        writeConfig(QStringLiteral("key_file=server_key.public\n"));
        QFile::copy(builder_->publicKey(), programDir() + "/server_key.public");
    }
    void TearDown() override {
        setToolProgramDir(QString());
        PackageTest::TearDown();
    }

    QString programDir() const { return work_.filePath("program"); }
    QString stage() const { return builder_->stage(); }

    void writeConfig(const QString& mainLines) {
        writeFile(programDir() + "/config.ini",
                  ("[MAIN_CONFIG]\npartition_info_file=pkginfo\n" + mainLines +
                   "[FIRMWARE]\n1=FW\n2=COUNT\n3=DETAIL\n4=VERSION\n5=NAME\n"
                   "[IMAGE]\n1=IMG\n2=COUNT\n3=DETAIL\n4=VERSION\n5=NAME\n"
                   "[MODEL]\n1=DEVICE\n2=MODEL\n3=PLATFORM\n[CONFIGFILE]\n1=CONFIG\n2=FILE\n")
                      .toUtf8());
    }

    void addSignedPayload(const QString& name, const QByteArray& data) {
        ASSERT_TRUE(builder_->addSignedPayload(name, data));
    }

    QString pack(const QString& name = QStringLiteral("fw.tar.gz"), const QStringList& members = {}) {
        const QString archive = work_.filePath(name);
        EXPECT_TRUE(builder_->pack(archive, members));
        return archive;
    }

    void stageGoodPackage() {
        addSignedPayload("a", "first payload");
        addSignedPayload("b", "second payload");
        writeFile(stage() + "/pkginfo", kInfo);
        writeFile(stage() + "/README", "not looked at");
    }

    bool tmpIsEmpty() const {
        return QDir(tmpDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    }
};

TEST_F(PackageCheckTest, AGoodPackagePassesWithItsInfoAndLeavesNothingBehind) {
    stageGoodPackage();
    const QString archive = pack();
    DeviceVersionInfo info;
    EXPECT_EQ(verifyPackage(archive, info), 0);
    EXPECT_EQ(info.oneRom, "firmware:2.9.2:20240301");
    EXPECT_EQ(info.model, "TX4460dn");
    EXPECT_EQ(info.platform, "2k1000p");
    EXPECT_EQ(info.configFile, "upload/commands/config-tx.sh");
    EXPECT_EQ(info.firmware.keys(), (QStringList{"app", "boot", "rootfs"}));
    EXPECT_EQ(info.firmware.value("rootfs").detail, "root file system");
    EXPECT_EQ(info.firmware.value("rootfs").version, "2.9.2");
    EXPECT_EQ(info.firmware.value("boot").version, "1.1");
    EXPECT_TRUE(info.cpu.isEmpty());
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(PackageCheckTest, TheCheckedCopyIsWhatGetsUploadedWhateverHappensToTheChosenFile) {
    stageGoodPackage();
    const QString archive = pack();
    const QByteArray checkedBytes = readTestFile(archive);
    DeviceVersionInfo info;
    std::shared_ptr<const CheckedPackage> checked;
    ASSERT_EQ(verifyPackage(archive, info, &checked), 0);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->originalPath(), archive);
    EXPECT_EQ(QFileInfo(checked->path()).fileName(), "fw.tar.gz");
    EXPECT_TRUE(checked->path().startsWith(tmpDir() + "/"));

    writeFile(archive, "replaced after the check");
    EXPECT_EQ(readTestFile(checked->path()), checkedBytes);

    // Nobody else may change or even see the copy.
    EXPECT_EQ(QFileInfo(checked->path()).permissions() & (QFileDevice::WriteOwner | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(QFileInfo(checked->path()).absolutePath() + "/..") &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    checked.reset();
    EXPECT_TRUE(tmpIsEmpty());
}

struct BadPackage {
    const char* name;
    std::function<void(const QString& stage)> change;
    int code;
};

TEST_F(PackageCheckTest, ABadPackageFailsWithItsCode) {
    // Each row starts from the good package's stage.
    const std::vector<BadPackage> rows = {
        {"tampered payload", [](const QString& stage) { writeFile(stage + "/b.cry", "tampered"); }, 9},
        {"missing signature", [](const QString& stage) { QFile::remove(stage + "/b.sign"); }, 9},
        {"extra unsigned payload",
         [](const QString& stage) { writeFile(stage + "/c.cry", "nobody signed this"); }, 9},
        {"signature without payload", [](const QString& stage) { QFile::remove(stage + "/a.cry"); }, 9},
        {"payload paired with another's signature",
         [](const QString& stage) {
             QFile::rename(stage + "/b.cry", stage + "/c.cry");
             QFile::rename(stage + "/a.sign", stage + "/bb.sign");
         },
         9},
        {"unsigned payload in a sub-folder",
         [](const QString& stage) {
             QDir(stage).mkdir("sub");
             writeFile(stage + "/sub/x.cry", "nested");
         },
         9},
        {"hidden unsigned payload", [](const QString& stage) { writeFile(stage + "/.x.cry", "hidden"); }, 9},
        {"no payload at all",
         [](const QString& stage) {
             for (const char* name : {"a.cry", "a.sign", "b.cry", "b.sign"}) {
                 QFile::remove(stage + "/" + name);
             }
         },
         9},
        {"link member", [](const QString& stage) { QFile::link("/etc/hostname", stage + "/link.cry"); }, 8},
    };
    for (const BadPackage& row : rows) {
        SCOPED_TRACE(row.name);
        builder_->clear();
        stageGoodPackage();
        row.change(stage());
        const QString archive = pack();
        DeviceVersionInfo info;
        std::shared_ptr<const CheckedPackage> checked;
        EXPECT_EQ(verifyPackage(archive, info, &checked), row.code);
        EXPECT_FALSE(checked);
        EXPECT_TRUE(tmpIsEmpty());
    }
}

TEST_F(PackageCheckTest, MembersOutsideTheUnpackFolderFailAndTouchNothingThere) {
    stageGoodPackage();
    const QString victim = builder_->folder() + "/victim.cry";
    writeFile(victim, "outside");
    QDir(stage()).mkdir("sub");
    const QStringList good = {"a.cry", "a.sign", "b.cry", "b.sign", "pkginfo"};
    const struct {
        const char* name;
        QStringList members;
    } rows[] = {
        {"../ member", good + QStringList{"../victim.cry"}},
        {"absolute member", good + QStringList{victim}},
        {"sub/../../ member", good + QStringList{"sub/../../victim.cry"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString archive = pack("evil.tar.gz", row.members);
        writeFile(victim, "outside");
        DeviceVersionInfo info;
        EXPECT_EQ(verifyPackage(archive, info), 8);
        EXPECT_EQ(readTestFile(victim), "outside");
        EXPECT_TRUE(tmpIsEmpty());
    }
}

TEST_F(PackageCheckTest, UnreadableFilesKeyProblemsAndNonArchives) {
    stageGoodPackage();
    const QString archive = pack();
    DeviceVersionInfo info;
    EXPECT_EQ(verifyPackage(QString(), info), 1);
    EXPECT_EQ(verifyPackage(work_.filePath("missing.tar.gz"), info), 1);

    const QString notArchive = work_.filePath("plain.tar.gz");
    writeFile(notArchive, "this is no archive");
    EXPECT_EQ(verifyPackage(notArchive, info), 8);

    // A path that tar would otherwise take for a remote host.
    const QString colon = work_.filePath("host:fw.tar.gz");
    QFile::copy(archive, colon);
    EXPECT_EQ(verifyPackage(colon, info), 0);

    // The key comes from the program's folder, never from the working folder.
    QFile::remove(programDir() + "/server_key.public");
    const QString savedCwd = QDir::currentPath();
    QDir::setCurrent(builder_->folder());
    EXPECT_EQ(verifyPackage(archive, info), 12);
    QDir::setCurrent(savedCwd);

    writeConfig("key_file=" + builder_->publicKey() + "\n");
    EXPECT_EQ(verifyPackage(archive, info), 0);

    writeConfig("key_file=" + builder_->publicKey() + "\nopenssl=/nonexistent/openssl\n");
    EXPECT_EQ(verifyPackage(archive, info), 9);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(PackageCheckTest, APackageWithoutInfoFilePassesWithEmptyInfo) {
    addSignedPayload("a", "payload");
    const QString archive = pack();
    DeviceVersionInfo info;
    EXPECT_EQ(verifyPackage(archive, info), 0);
    EXPECT_TRUE(info.oneRom.isEmpty());
    EXPECT_TRUE(info.model.isEmpty());
    EXPECT_TRUE(info.firmware.isEmpty());
}

TEST_F(PackageCheckTest, InfoFileLines) {
    writeFile(stage() + "/info", "#FW__A=comment\n"
                                 "FW__A=\"quoted\"\n"
                                 "FW__B = spaced\n"
                                 "FW__C=one=two\n"
                                 "FWC=no separator\n"
                                 "FW__D=first\n"
                                 "FW__D=second\n"
                                 "X__Y__Z=three parts\n");
    ParseInfoFile parsed;
    parsed.parse(stage() + "/info");
    EXPECT_EQ(parsed.value("FW", "A"), "quoted");
    EXPECT_EQ(parsed.value("FW", "B "), " spaced");
    EXPECT_TRUE(parsed.value("FW", "B").isEmpty());
    EXPECT_TRUE(parsed.value("FW", "C").isEmpty());
    EXPECT_TRUE(parsed.value("FWC", "").isEmpty());
    EXPECT_EQ(parsed.value("FW", "D"), "second");
    EXPECT_TRUE(parsed.value("X", "Y__Z").isEmpty());
    EXPECT_TRUE(parsed.value("#FW", "A").isEmpty());
}

TEST(PackageMemberTest, NamesThatStayInside) {
    const struct {
        const char* name;
        bool safe;
    } rows[] = {
        {"a.cry", true},        {"./a.cry", true},
        {"sub/a..b", true},     {"..a", true},
        {"../a.cry", false},    {"/etc/passwd", false},
        {"sub/../../a", false}, {"..", false},
        {"a/..", false},        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(isSafeMemberName(row.name), row.safe) << row.name;
    }
}

TEST(CheckModelTest, ThePrintersSecondWordAgainstThePackageIgnoringCase) {
    const struct {
        const char* printer;
        const char* package;
        int result;
        const char* shown;
    } rows[] = {
        {"Ozmira TX4460dn", "tx4460DN", 0, "tx4460dn"},
        {"TX4460dn", "tx4460dn", 0, "TX4460dn"},
        {"Ozmira TX4460dn", "TW4462dn", 1, "tx4460dn"},
        {"Ozmira  TX4460dn", "TX4460dn", 1, ""},
    };
    Controler* controler = Controler::instance();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.printer);
        controler->setDeviceModel(row.printer);
        QString shown;
        EXPECT_EQ(controler->checkModel(row.package, shown), row.result);
        EXPECT_EQ(shown, row.shown);
    }
    Controler::resetInstance();
}

TEST(RemoveDirectoryTest, RemovesOnlyTheFolderAndLinksAsLinks) {
    QTemporaryDir work;
    const QString outside = work.filePath("outside");
    QDir().mkpath(outside);
    writeFile(outside + "/keep", "keep");
    const QString folder = work.filePath("parent/folder");
    QDir().mkpath(folder + "/locked");
    writeFile(folder + "/locked/file", "x");
    QFile::link(outside, folder + "/link");
    QFile::setPermissions(folder + "/locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(removeDirectory(QString()));
    EXPECT_TRUE(removeDirectory(work.filePath("absent")));
    EXPECT_TRUE(removeDirectory(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(work.filePath("parent")));
    EXPECT_EQ(readTestFile(outside + "/keep"), "keep");
}

} // namespace
