// Firmware packages made here with the real tar and openssl programs and a key pair of the test's
// own, checked as the upgrade tab checks them.
#include "PackageCheck.h"
#include "Controler.h"
#include "ToolConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

bool run(const QString& program, const QStringList& arguments, const QString& folder = QString()) {
    QProcess process;
    if (!folder.isEmpty()) {
        process.setWorkingDirectory(folder);
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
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

// The key pair is made once: RSA key generation is the slow part.
class PackageCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new QTemporaryDir;
        ASSERT_TRUE(
            run(QStringLiteral("openssl"), {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                            "rsa_keygen_bits:2048", "-out", keys_->filePath("private.pem")}));
        ASSERT_TRUE(run(QStringLiteral("openssl"), {"pkey", "-in", keys_->filePath("private.pem"), "-pubout",
                                                    "-out", keys_->filePath("server_key.public")}));
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(work_.isValid());
        QDir(work_.path()).mkpath(QStringLiteral("program"));
        QDir(work_.path()).mkpath(QStringLiteral("tmp"));
        QDir(work_.path()).mkpath(QStringLiteral("stage"));
        setToolProgramDir(programDir());
        writeConfig(QStringLiteral("key_file=server_key.public\n"));
        QFile::copy(keys_->filePath("server_key.public"), programDir() + "/server_key.public");
        savedTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmpDir().toUtf8());
    }
    void TearDown() override {
        qputenv("TMPDIR", savedTmp_);
        setToolProgramDir(QString());
    }

    QString programDir() const { return work_.filePath("program"); }
    QString tmpDir() const { return work_.filePath("tmp"); }
    QString stage() const { return work_.filePath("stage"); }

    void writeConfig(const QString& mainLines) {
        writeFile(programDir() + "/config.ini",
                  ("[MAIN_CONFIG]\npartition_info_file=pkginfo\n" + mainLines +
                   "[FIRMWARE]\n1=FW\n2=COUNT\n3=DETAIL\n4=VERSION\n5=NAME\n"
                   "[IMAGE]\n1=IMG\n2=COUNT\n3=DETAIL\n4=VERSION\n5=NAME\n"
                   "[MODEL]\n1=DEVICE\n2=MODEL\n3=PLATFORM\n[CONFIGFILE]\n1=CONFIG\n2=FILE\n")
                      .toUtf8());
    }

    // A payload of its own bytes and its signature in the stage folder.
    void addSignedPayload(const QString& name, const QByteArray& data) {
        writeFile(stage() + "/" + name + ".cry", data);
        ASSERT_TRUE(run(QStringLiteral("openssl"),
                        {"dgst", "-sha256", "-sign", keys_->filePath("private.pem"), "-out",
                         stage() + "/" + name + ".sign", stage() + "/" + name + ".cry"}));
    }

    // The stage folder's members (or the ones named) as a gzip tar archive.
    QString pack(const QString& name = QStringLiteral("fw.tar.gz"), QStringList members = {}) {
        if (members.isEmpty()) {
            members = QDir(stage()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        }
        const QString archive = work_.filePath(name);
        EXPECT_TRUE(run(QStringLiteral("tar"), QStringList{"-czPf", archive} + members, stage()));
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

    static QTemporaryDir* keys_;
    QTemporaryDir work_;
    QByteArray savedTmp_;
};

QTemporaryDir* PackageCheckTest::keys_ = nullptr;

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
    const QByteArray checkedBytes = readFile(archive);
    DeviceVersionInfo info;
    std::shared_ptr<const CheckedPackage> checked;
    ASSERT_EQ(verifyPackage(archive, info, &checked), 0);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->originalPath(), archive);
    EXPECT_EQ(QFileInfo(checked->path()).fileName(), "fw.tar.gz");
    EXPECT_TRUE(checked->path().startsWith(tmpDir() + "/"));

    writeFile(archive, "replaced after the check");
    EXPECT_EQ(readFile(checked->path()), checkedBytes);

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
             for (const QString& name : {"a.cry", "a.sign", "b.cry", "b.sign"}) {
                 QFile::remove(stage + "/" + name);
             }
         },
         9},
        {"link member", [](const QString& stage) { QFile::link("/etc/hostname", stage + "/link.cry"); }, 8},
    };
    for (const BadPackage& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(stage()).removeRecursively();
        QDir().mkpath(stage());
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
    const QString victim = work_.filePath("victim.cry");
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
        EXPECT_EQ(readFile(victim), "outside");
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
    QDir::setCurrent(keys_->path());
    EXPECT_EQ(verifyPackage(archive, info), 12);
    QDir::setCurrent(savedCwd);

    writeConfig("key_file=" + keys_->filePath("server_key.public") + "\n");
    EXPECT_EQ(verifyPackage(archive, info), 0);

    writeConfig("key_file=" + keys_->filePath("server_key.public") + "\nopenssl=/nonexistent/openssl\n");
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
    EXPECT_EQ(readFile(outside + "/keep"), "keep");
}

} // namespace
