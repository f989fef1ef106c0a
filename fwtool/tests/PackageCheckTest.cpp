// Firmware packages made here with the real tar and openssl programs and a key pair of the test's
// own, checked as the upgrade tab checks them.
#include "PackageCheck.h"
#include "Controler.h"
#include "PackageBuilder.h"
#include "ProgressDialog.h"
#include "ProgressRun.h"
#include "ToolConfig.h"

#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// ASSERT_TRUE needs a function that returns void, and on failure it leaves just this helper: the
// failure is recorded and the calling test goes on with its next line. The same holds for
// addSignedPayload() below and for the lambdas that assert.
void writeFile(const QString& path, const QByteArray& data) {
    ASSERT_TRUE(writeTestFile(path, data)) << path.toStdString();
}

// Two FW entries and one IMG entry, numbered from 1 up to their COUNT. The keys of an entry come
// in mixed order, FW2 and IMG1 have no DETAIL, and the whole-package version is quoted while the
// others are not, so one text covers these forms. The words between the underscores are those that
// writeConfig() puts into the config.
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

// Gives each test a program folder of its own with config and public key inside work_, while
// builder_ with its key pair and stage is shared by the suite. A test usually fills the stage,
// packs it into an archive in work_, calls verifyPackage() and then looks at tmpDir() for
// leftovers. The stage keeps its files until builder_->clear(), so loops that build several
// packages clear it first.
class PackageCheckTest : public PackageTest {
protected:
    // The program folder has to exist before the config and the key are put there, since copying a
    // file creates no folders. The key is copied under the very name that key_file gives, without
    // a folder, so it is looked up next to the config.
    void SetUp() override {
        PackageTest::SetUp();
        QDir(work_.path()).mkpath(QStringLiteral("program"));
        setToolProgramDir(programDir());
        writeConfig(QStringLiteral("key_file=server_key.public\n"));
        QFile::copy(builder_->publicKey(), programDir() + "/server_key.public");
    }
    // The program folder is a setting outside the fixture and outlives it. Left alone it would
    // name a folder that is deleted together with work_, and the next test in this process would
    // start from that.
    void TearDown() override {
        setToolProgramDir(QString());
        PackageTest::TearDown();
    }

    QString programDir() const { return work_.filePath("program"); }
    QString stage() const { return builder_->stage(); }

    // Replaces the whole config, so each call has to repeat key_file. The given lines land inside
    // [MAIN_CONFIG] and must end in a newline, or the [FIRMWARE] heading would stick to the last
    // of them. The numbered words of the later sections tell the reader which names to look for in
    // the info file: 1=FW, 2=COUNT and 5=NAME lead to FW__COUNT and FW1__NAME. Tests call this
    // between two checks and expect the next check to follow the new text.
    void writeConfig(const QString& mainLines) {
        writeFile(programDir() + "/config.ini",
                  ("[MAIN_CONFIG]\npartition_info_file=pkginfo\n" + mainLines +
                   "[FIRMWARE]\n1=FW\n2=COUNT\n3=DETAIL\n4=VERSION\n5=NAME\n"
                   "[IMAGE]\n1=IMG\n2=COUNT\n3=DETAIL\n4=VERSION\n5=NAME\n"
                   "[MODEL]\n1=DEVICE\n2=MODEL\n3=PLATFORM\n[CONFIGFILE]\n1=CONFIG\n2=FILE\n")
                      .toUtf8());
    }

    // The name comes without its ending: "a" puts both a.cry and a.sign into the stage.
    void addSignedPayload(const QString& name, const QByteArray& data) {
        ASSERT_TRUE(builder_->addSignedPayload(name, data));
    }

    // Uses EXPECT because ASSERT cannot leave a function that returns a value, so after a failed
    // pack the path still comes back and the check that follows fails too. The archive lies in
    // work_ beside tmpDir(), not in it, and so does not disturb tmpIsEmpty().
    QString pack(const QString& name = QStringLiteral("fw.tar.gz"), const QStringList& members = {},
                 const QStringList& options = {}) {
        const QString archive = work_.filePath(name);
        EXPECT_TRUE(builder_->pack(archive, members, options));
        return archive;
    }

    // Six members: two payloads, their two signatures, the info file and a README that nobody
    // signed, which a good package may carry. The tests of the entry limit count on exactly these
    // six. Nothing is cleared here, so whatever is already in the stage gets packed as well.
    void stageGoodPackage() {
        addSignedPayload("a", "first payload");
        addSignedPayload("b", "second payload");
        writeFile(stage() + "/pkginfo", kInfo);
        writeFile(stage() + "/README", "not looked at");
    }

    // Hidden entries count too, so a leftover whose name starts with a dot is noticed. Call it
    // after the CheckedPackage has been released, as a passed check keeps its copy in this folder
    // for as long as somebody holds it.
    bool tmpIsEmpty() const {
        return QDir(tmpDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    }
};

TEST_F(PackageCheckTest, AGoodPackagePassesWithItsInfoAndLeavesNothingBehind) {
    stageGoodPackage();
    const QString archive = pack();
    DeviceVersionInfo info;
    EXPECT_EQ(verifyPackage(archive, info), 0);
    // The quotes around the value in the info file are gone.
    EXPECT_EQ(info.oneRom, "firmware:2.9.2:20240301");
    EXPECT_EQ(info.model, "TX4460dn");
    EXPECT_EQ(info.platform, "2k1000p");
    EXPECT_EQ(info.configFile, "upload/commands/config-tx.sh");
    // The IMG entry "boot" ends up in the same map as the two FW entries, and the names come back
    // in alphabetical order rather than in that of the file.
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
    // Kept in memory because the file itself is overwritten below; the copy is then compared with
    // what was really checked.
    const QByteArray checkedBytes = readTestFile(archive);
    DeviceVersionInfo info;
    std::shared_ptr<const CheckedPackage> checked;
    // The third argument receives the checked copy, and a passed check has to fill it. The
    // assertion after it guards the lines below, which all go through this pointer.
    ASSERT_EQ(verifyPackage(archive, info, &checked), 0);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->originalPath(), archive);
    // The copy keeps the chosen file's own name and differs in its folder only, so code that shows
    // or sends the name needs no second source for it.
    EXPECT_EQ(QFileInfo(checked->path()).fileName(), "fw.tar.gz");
    EXPECT_TRUE(checked->path().startsWith(tmpDir() + "/"));

    // Writes to the chosen path after the check has ended. Were the copy a link to that file, or
    // the path merely remembered, the next line would read the new text.
    writeFile(archive, "replaced after the check");
    EXPECT_EQ(readTestFile(checked->path()), checkedBytes);

    // Nobody else may change or even see the copy.
    EXPECT_EQ(QFileInfo(checked->path()).permissions() & (QFileDevice::WriteOwner | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    // Goes one level above the folder that holds the copy: that outer folder must be closed to
    // group and others, which also shuts off what lies below it.
    EXPECT_EQ(QFile::permissions(QFileInfo(checked->path()).absolutePath() + "/..") &
                  (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    // The last reference goes here, and with it the copy and its folders. A caller therefore has
    // to hold the pointer until the upload is over.
    checked.reset();
    EXPECT_TRUE(tmpIsEmpty());
}

// A row gives a change to the good package's stage and the result it must lead to. In these rows 8
// means that the package was not unpacked and 9 that it was, but its payloads and signatures do
// not match up. The reason stays None for 9, so rows with that code can leave the last field out.
struct BadPackage {
    const char* name;
    std::function<void(const QString& stage)> change;
    int code;
    UnpackFailure why = UnpackFailure::None;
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
             // Leaves a.cry and c.cry with b.sign and bb.sign: still two payloads and two
             // signatures, so comparing their numbers would find nothing wrong. They have to be
             // paired by name, and neither pair fits.
             QFile::rename(stage + "/b.cry", stage + "/c.cry");
             QFile::rename(stage + "/a.sign", stage + "/bb.sign");
         },
         9},
        {"unsigned payload in a sub-folder",
         [](const QString& stage) {
             // Payloads are looked for below the top folder as well; one without a signature
             // spoils the package wherever it lies.
             QDir(stage).mkdir("sub");
             writeFile(stage + "/sub/x.cry", "nested");
         },
         9},
        {"hidden unsigned payload", [](const QString& stage) { writeFile(stage + "/.x.cry", "hidden"); }, 9},
        {"no payload at all",
         [](const QString& stage) {
             // The info file and the README remain, so the archive itself is sound. A package in
             // which there is nothing to verify must still not count as verified.
             for (const char* name : {"a.cry", "a.sign", "b.cry", "b.sign"}) {
                 QFile::remove(stage + "/" + name);
             }
         },
         9},
        {"link member", [](const QString& stage) { QFile::link("/etc/hostname", stage + "/link.cry"); }, 8,
         UnpackFailure::Refused},
        {"hard link member",
         [](const QString& stage) {
             // Two names for one file: tar stores the first it meets as a regular file and the
             // second as a hard link to it. Whichever comes first, the archive has one link
             // member.
             ASSERT_EQ(::link(QFile::encodeName(stage + "/pkginfo").constData(),
                              QFile::encodeName(stage + "/copy").constData()),
                       0);
         },
         8, UnpackFailure::Refused},
        {"fifo member",
         [](const QString& stage) {
             // The pipe is only created. Opening it here would wait for a process at its other
             // end.
             ASSERT_EQ(::mkfifo(QFile::encodeName(stage + "/pipe").constData(), 0600), 0);
         },
         8, UnpackFailure::Refused},
    };
    for (const BadPackage& row : rows) {
        SCOPED_TRACE(row.name);
        // The change of the row before is still in the stage, so each row starts again from a
        // cleared one.
        builder_->clear();
        stageGoodPackage();
        row.change(stage());
        const QString archive = pack();
        DeviceVersionInfo info;
        std::shared_ptr<const CheckedPackage> checked;
        // Starts with a value that no row expects, so a row that wants None also shows that the
        // check sets the reason itself.
        UnpackFailure why = UnpackFailure::Failed;
        EXPECT_EQ(verifyPackage(archive, info, &checked, &why), row.code);
        EXPECT_EQ(why, row.why);
        // A copy may be handed out for a passed check and for nothing else. No row here passes, so
        // the pointer has to stay null throughout.
        EXPECT_EQ(checked != nullptr, row.code == 0);
        checked.reset();
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// Members that tar would unpack over one another, info files without bounds, and what the member
// listing does not show: all refused as unsafe before the check goes any further.
TEST_F(PackageCheckTest, ArchivesThatHideWhatTheListingShowsAreRefused) {
    addSignedPayload("app", "signed payload");
    // The signed bytes are read back into memory because the archives below are written member by
    // member and not packed from the stage. That allows one name to appear twice with different
    // contents.
    const QByteArray payload = readTestFile(stage() + "/app.cry");
    const QByteArray signature = readTestFile(stage() + "/app.sign");
    // In the stage this name goes through QString, which cannot hold the single byte ff, but the
    // two reads below convert it in the same way and find the files. The members in the last row
    // take the name as raw bytes. The signature covers the contents and not the name, so it is a
    // valid one and only the name can be the reason for refusing.
    ASSERT_TRUE(builder_->addSignedPayload("\xff", "signed under a name of no encoding"));
    const QByteArray oddPayload = readTestFile(stage() + "/\xff.cry");
    const QByteArray oddSignature = readTestFile(stage() + "/\xff.sign");
    const TarMember signedApp{"app.cry", payload};
    const TarMember appSign{"app.sign", signature};
    const TarMember unsignedApp{"app.cry", "unsigned payload"};
    const TarMember info{"pkginfo", kInfo};
    // Makes a line of exactly the given length, as "FW__VERSION=" takes 12 bytes: line(65536) is
    // 12 + 65524. With a newline behind it that one still passes, so the newline is not counted;
    // line(65537) is refused even though no newline ever ends it.
    const auto line = [](int length) { return "FW__VERSION=" + QByteArray(length - 12, 'a'); };
    QByteArray twoMebibytes;
    // The lines are short, so the limit on a line's length has no part in it and the file can be
    // refused for its total size alone.
    while (twoMebibytes.size() < (2 << 20)) {
        twoMebibytes += "# a comment line of the info file, one of many\n";
    }
    // A sparse member whose map writes the same 64 KiB again and again.
    QByteArray sparseData = "16\n";
    // After the number of entries, each entry is an offset and a length. All sixteen say offset 0
    // and length 65536, so 1 MiB of stored data would be written onto the same 64 KiB, while the
    // real size in the pax header claims just 65536.
    for (int i = 0; i < 16; ++i) {
        sparseData += "0\n65536\n";
    }
    // The map is 3 + 16 * 8 = 131 bytes long and is filled up to one block of 512, because the
    // data starts at a block boundary.
    sparseData = sparseData.leftJustified(512, '\0') + QByteArray(16 * 65536, 'z');
    // The first row proves that a package written by hand passes, so the others fail for what was
    // changed in them. The unsigned app.cry is tried in both places: tar keeps the later of two
    // members, so with the signed one last the signature would even fit on disk, while a reader
    // that takes the first one gets the unsigned bytes. Rows with 0 further down mark the near
    // side of a rule, such as a folder given twice.
    const struct {
        const char* name;
        std::vector<TarMember> members;
        int code;
    } rows[] = {
        {"the good package written by hand", {signedApp, appSign, info}, 0},
        {"an unsigned app.cry before the signed one", {unsignedApp, signedApp, appSign, info}, 8},
        {"the signed app.cry before an unsigned one", {signedApp, appSign, unsignedApp, info}, 8},
        {"a second info file", {signedApp, appSign, info, {"pkginfo", "DEVICE__MODEL=other\n"}}, 8},
        {"one name written two ways", {signedApp, appSign, {".//./app.cry", "unsigned"}, info}, 8},
        {"a file where a folder was", {signedApp, appSign, info, {"docs/x", "x"}, {"docs", "x"}}, 8},
        {"a folder where a file was", {signedApp, appSign, info, {"docs", "x"}, {"docs", "", '5'}}, 8},
        {"a member below a file", {signedApp, appSign, info, {"docs", "x"}, {"docs/x", "x"}}, 8},
        {"a folder given twice", {signedApp, appSign, info, {"docs", "", '5'}, {"docs/", "", '5'}}, 0},
        {"an info line of 64 KiB", {signedApp, appSign, {"pkginfo", line(65536) + "\n"}}, 0},
        {"an info line over 64 KiB without a newline", {signedApp, appSign, {"pkginfo", line(65537)}}, 8},
        {"an info file of 2 MiB", {signedApp, appSign, {"pkginfo", twoMebibytes}}, 8},
        {"a sparse member with an overlapping map",
         {signedApp,
          appSign,
          info,
          paxHeader({{"GNU.sparse.major", "1"},
                     {"GNU.sparse.minor", "0"},
                     {"GNU.sparse.name", "data"},
                     {"GNU.sparse.realsize", "65536"}}),
          {"GNUSparseFile.0/data", sparseData}},
         8},
        {"an old GNU sparse member", {signedApp, appSign, info, {"data", QByteArray(512, 'z'), 'S'}}, 8},
        {"a pax comment of a few bytes", {paxHeader({{"comment", "short"}}), signedApp, appSign, info}, 8},
        {"a pax comment of 1 MiB",
         {paxHeader({{"comment", QByteArray(1 << 20, 'c')}}), signedApp, appSign, info},
         8},
        {"a long name over 64 KiB",
         {signedApp, appSign, info, {"././@LongLink", QByteArray(70000, 'n'), 'L'}, {"short", "x"}},
         8},
        {"two pax headers for one member",
         {signedApp, appSign, info, paxHeader({{"comment", "a"}}), paxHeader({{"comment", "b"}}), {"x", "x"}},
         8},
        // tar takes the size from the extended header, and the next header from the member's data.
        {"a sparse member behind a pax size",
         {signedApp,
          appSign,
          info,
          paxHeader({{"size", "0"}}),
          {"x", tarHeader({"data", "", 'S', 512}) + QByteArray(512, 'z')}},
         8},
        // tar reads no data after a folder's header: the next header it reads lies in the data.
        {"a folder with data", {signedApp, appSign, info, {"docs", QByteArray(512, 'd'), '5'}}, 8},
        {"a file named like a folder, with data",
         {signedApp, appSign, info, {"docs/", tarHeader({"data", "", 'S', 512}) + QByteArray(512, 'z')}},
         8},
        {"a payload whose name is no UTF-8",
         {{"\xff.cry", oddPayload}, {"\xff.sign", oddSignature}, info},
         8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString archive = work_.filePath("hand.tar.gz");
        ASSERT_TRUE(writeTarGz(archive, row.members));
        DeviceVersionInfo read;
        std::shared_ptr<const CheckedPackage> checked;
        UnpackFailure why = UnpackFailure::None;
        EXPECT_EQ(verifyPackage(archive, read, &checked, &why), row.code);
        // Code 8 alone would not do, as tar stumbling over the archive gives that too. Refused
        // says that the check itself turned the members down.
        EXPECT_EQ(why, row.code == 8 ? UnpackFailure::Refused : UnpackFailure::None);
        EXPECT_EQ(checked != nullptr, row.code == 0);
        checked.reset();
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// Three programs read a package: the check, tar and the printer's unpacker. Only the one form that
// all of them read alike is taken: one gzip member and nothing after it, holding plain ustar headers
// of regular files and folders, then zeros to the end.
TEST_F(PackageCheckTest, OnlyOneGzipMemberOfPlainUstarIsTaken) {
    addSignedPayload("app", "signed payload");
    const TarMember signedApp{"app.cry", readTestFile(stage() + "/app.cry")};
    const TarMember appSign{"app.sign", readTestFile(stage() + "/app.sign")};
    const TarMember info{"pkginfo", kInfo};
    const TarMember unsignedApp{"app.cry", "unsigned payload"};
    const QByteArray good = plainTar({signedApp, appSign, info});
    const QByteArray goodGz = gzipMember(good);
    // The gzip trailer: CRC-32 and length of the data, least significant byte first.
    QByteArray badCrc = goodGz;
    // Flips one bit in the first byte of the CRC, which begins 8 bytes before the end; the length
    // begins 4 bytes before it. The compressed data stays whole and unpacks completely, so nothing
    // but a look at the trailer can find the difference.
    badCrc[badCrc.size() - 8] = char(badCrc.at(badCrc.size() - 8) ^ 1);
    QByteArray badLength = goodGz;
    badLength[badLength.size() - 4] = char(badLength.at(badLength.size() - 4) ^ 1);
    const QByteArray padding(64 * 1024, '\0');
    // gzip -d reads a member of the old format (magic 1f 9e) after the first one; zlib does not.
    const QByteArray oldMagic = QByteArray("\x1f\x9e", 2) + gzipMember(plainTar({unsignedApp})).mid(2);
    // A folder given as prefix, "/" and an empty name: readers list "docs/" and read its data as
    // the next header.
    const QByteArray hidden = tarHeader(unsignedApp) + unsignedApp.data.leftJustified(512, '\0');
    // An empty name behind the prefix "docs" reads as "docs/". This first member is typed as a
    // regular file and the one below as a folder. Both carry 1024 bytes of data, a header and one
    // block of an unsigned app.cry, which becomes a member of its own for a reader that skips no
    // data after a folder.
    TarMember prefixFile{"", hidden};
    prefixFile.prefix = "docs";
    TarMember prefixFolder{"", hidden, '5'};
    prefixFolder.prefix = "docs";
    TarMember base256{"README", "x"};
    // The first byte marks a binary number and the last one gives 1, the true size of the data
    // "x". The value is right and only its form differs from octal digits. The length 12 has to be
    // passed because the text contains zero bytes.
    base256.sizeField = QByteArray("\x80\0\0\0\0\0\0\0\0\0\0\x01", 12);
    TarMember gnuMagic{"README", "x"};
    // Puts another magic and version (6 + 2 bytes from 257) into a finished header and counts the
    // checksum anew. By definition the sum takes the checksum field itself as eight blanks and the
    // bytes as unsigned. With the old sum the header would be refused for that and would say
    // nothing about the magic.
    const auto withMagic = [](QByteArray header, const QByteArray& magic) {
        header.replace(257, 8, magic);
        header.replace(148, 8, "        ");
        int sum = 0;
        for (const char c : header) {
            sum += static_cast<unsigned char>(c);
        }
        return header.replace(148, 8,
                              QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    };
    // GNU tar's own magic has two blanks and a zero byte where ustar has a zero byte and the
    // version "00". The header below has no magic at all, as tar wrote it before ustar.
    const QByteArray gnuHeader = withMagic(tarHeader(gnuMagic), QByteArray("ustar  \0", 8));
    const QByteArray noMagic = withMagic(tarHeader(gnuMagic), QByteArray(8, '\0'));
    const QByteArray x512 = QByteArray("x").leftJustified(512, '\0');
    // Refused and Failed are told apart here: Failed is for a stream that is damaged or ends too
    // early, Refused for one that reads well but is not in the accepted form. So one zero block at
    // the end is Refused and none at all is Failed. With damage in front of padding the damage
    // counts, because the gzip member is read to its end before the bytes after it matter.
    const struct {
        const char* name;
        QByteArray file;
        int code;
        UnpackFailure why;
    } rows[] = {
        {"the good package", goodGz, 0, UnpackFailure::None},
        {"an old-magic member after an empty member", gzipMember("") + oldMagic, 8, UnpackFailure::Refused},
        {"an old-magic member after the package", goodGz + oldMagic, 8, UnpackFailure::Refused},
        {"a second gzip member", goodGz + gzipMember(plainTar({unsignedApp})), 8, UnpackFailure::Refused},
        {"zeros after the gzip member", goodGz + padding, 8, UnpackFailure::Refused},
        {"a member after the end blocks", gzipMember(good + plainTar({unsignedApp})), 8,
         UnpackFailure::Refused},
        {"a member after a lone zero block",
         gzipMember(plainTar({signedApp, appSign, info}, QByteArray(512, '\0')) + plainTar({unsignedApp})), 8,
         UnpackFailure::Refused},
        {"a lone zero block at the end",
         gzipMember(plainTar({signedApp, appSign, info}, QByteArray(512, '\0'))), 8, UnpackFailure::Refused},
        {"no end blocks", gzipMember(plainTar({signedApp, appSign, info}, QByteArray())), 8,
         UnpackFailure::Failed},
        {"a pax path another than the header's",
         gzipMember(plainTar({paxHeader({{"path", "other.cry"}}), unsignedApp, signedApp, appSign, info})), 8,
         UnpackFailure::Refused},
        {"a pax size another than the header's",
         gzipMember(plainTar({signedApp, appSign, info, paxHeader({{"size", "0"}}), {"x", hidden}})), 8,
         UnpackFailure::Refused},
        {"a GNU long name another than the header's",
         gzipMember(
             plainTar({{"././@LongLink", "app.cry", 'L'}, {"other", "unsigned"}, signedApp, appSign, info})),
         8, UnpackFailure::Refused},
        {"a prefix-form folder file with data", gzipMember(plainTar({prefixFile, signedApp, appSign, info})),
         8, UnpackFailure::Refused},
        {"a prefix-form folder with data", gzipMember(plainTar({prefixFolder, signedApp, appSign, info})), 8,
         UnpackFailure::Refused},
        {"a base-256 size", gzipMember(plainTar({signedApp, appSign, info, base256})), 8,
         UnpackFailure::Refused},
        {"a GNU header", gzipMember(gnuHeader + x512 + good), 8, UnpackFailure::Refused},
        {"an old tar header", gzipMember(noMagic + x512 + good), 8, UnpackFailure::Refused},
        {"a bad CRC behind padding", badCrc + padding, 8, UnpackFailure::Failed},
        {"a bad length behind padding", badLength + padding, 8, UnpackFailure::Failed},
        {"a cut stream behind padding", goodGz.left(goodGz.size() / 2) + padding, 8, UnpackFailure::Failed},
        {"a cut stream", goodGz.left(goodGz.size() - 4), 8, UnpackFailure::Failed},
        {"the plain tar", good, 8, UnpackFailure::Failed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString archive = work_.filePath("hand.tar.gz");
        // Writes the bytes as they are, since several rows are about what surrounds the gzip
        // member; writeTarGz() would compress them once more.
        ASSERT_TRUE(writeTestFile(archive, row.file));
        DeviceVersionInfo read;
        std::shared_ptr<const CheckedPackage> checked;
        UnpackFailure why = UnpackFailure::None;
        EXPECT_EQ(verifyPackage(archive, read, &checked, &why), row.code);
        EXPECT_EQ(why, row.why);
        EXPECT_EQ(checked != nullptr, row.code == 0);
        checked.reset();
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// Readers part ways at a header field of another form than tar's and tarfile's: GNU tar ignores a
// regular file's device numbers, busybox tar stops, and tarfile ends the archive there or, told to go
// on, reads the member's data as headers. Here that data is a tar of an unsigned a.cry.
TEST_F(PackageCheckTest, EveryHeaderFieldIsTakenInTheOneUstarFormOnly) {
    addSignedPayload("a", "signed payload");
    const TarMember signedA{"a.cry", readTestFile(stage() + "/a.cry")};
    const TarMember aSign{"a.sign", readTestFile(stage() + "/a.sign")};
    const TarMember info{"pkginfo", kInfo};
    const TarMember carrier{"x.tar", plainTar({{"a.cry", "unsigned payload"}}, QByteArray())};
    // Offset and length of every numeric field; the checksum's last byte, a blank, is not counted.
    const struct {
        // The offsets are those of the ustar header. The length includes the closing zero byte, so
        // a size has 11 digits in 12 bytes and a mode 7 in 8. For the checksum it is 7, six digits
        // and the zero.
        const char* name;
        int at;
        int length;
    } fields[] = {{"mode", 100, 8},   {"uid", 108, 8},      {"gid", 116, 8},      {"size", 124, 12},
                  {"mtime", 136, 12}, {"checksum", 148, 7}, {"devmajor", 329, 8}, {"devminor", 337, 8}};
    // Each form from the field's digits as tar writes them, the closing zero left out. Where readers
    // would still take a number, it is the same.
    const struct {
        const char* name;
        // Must return as many bytes as the field has, or its neighbour would be overwritten. The
        // carrier's 1024 bytes of data give the size digits 00000002000, from which come
        // "+0000002000" and a zero, "000000002000" without one, or "0000002000", a zero and "x":
        // 12 bytes each time.
        std::function<QByteArray(QByteArray)> form;
    } forms[] = {
        {"letters", [](QByteArray d) { return d.replace(0, 2, "zz") + '\0'; }},
        {"a plus sign", [](QByteArray d) { return d.replace(0, 1, "+") + '\0'; }},
        {"a minus sign", [](QByteArray d) { return d.replace(0, 1, "-") + '\0'; }},
        {"a leading blank", [](QByteArray d) { return d.replace(0, 1, " ") + '\0'; }},
        {"a blank for the closing zero", [](QByteArray d) { return d + ' '; }},
        {"no closing zero", [](QByteArray d) { return '0' + d; }},
        {"a byte after the closing zero", [](QByteArray d) { return d.mid(1) + '\0' + 'x'; }},
    };
    // Shared by the loops below and by the case that passes. It returns nothing, so ASSERT can be
    // used in it, but a failed one ends just this call and the loops go on with the next form.
    const auto check = [this](const std::vector<TarMember>& members, int code) {
        const QString archive = work_.filePath("hand.tar.gz");
        ASSERT_TRUE(writeTarGz(archive, members));
        DeviceVersionInfo read;
        std::shared_ptr<const CheckedPackage> checked;
        UnpackFailure why = UnpackFailure::None;
        EXPECT_EQ(verifyPackage(archive, read, &checked, &why), code);
        EXPECT_EQ(why, code == 8 ? UnpackFailure::Refused : UnpackFailure::None);
        checked.reset();
        EXPECT_TRUE(tmpIsEmpty());
    };
    // Written in the one form, the same members pass.
    check({signedA, aSign, info, carrier}, 0);
    // Eight fields in seven forms on two members make 112 packages. Trying both members matters:
    // the rule has to hold for a payload with a good signature as much as for a file that nobody
    // looks at.
    for (const auto& field : fields) {
        for (const auto& form : forms) {
            // On a member of its own after the signed ones, and on the signed a.cry itself.
            for (const TarMember& good : {carrier, signedA}) {
                SCOPED_TRACE(std::string(field.name) + " with " + form.name + " on " +
                             good.name.toStdString());
                // The header as it would be without the change, so that the form is made from this
                // member's real digits.
                const QByteArray header = tarHeader(good);
                // Device numbers of a file are zero bytes in tarfile's headers.
                const QByteArray digits = field.at >= 329 && field.at < 345
                                              ? QByteArray(field.length - 1, '0')
                                              : header.mid(field.at, field.length - 1);
                TarMember bad = good;
                // The checksum cannot go the way of the other fields, because it is counted after
                // the raw bytes have been put in and would overwrite them. Its form gets the six
                // digits and returns seven bytes; the blank makes them eight.
                if (field.at == 148) {
                    bad.checksumForm = [form = form.form](const QByteArray& sum) { return form(sum) + ' '; };
                } else {
                    // Raw bytes go in before the checksum is counted, so the sum is right for the
                    // changed header and the form of the field is the one thing left to object to.
                    bad.rawFields = {{field.at, form.form(digits)}};
                }
                // The changed member takes the place of its good twin, and the rest of the package
                // stays as in the case that passes.
                const std::vector<TarMember> members =
                    good.name == "x.tar" ? std::vector<TarMember>{signedA, aSign, info, bad}
                                         : std::vector<TarMember>{bad, aSign, info, carrier};
                check(members, 8);
            }
        }
    }
    // The text fields end in zero bytes and nothing else, the checksum in a zero byte and a blank; a
    // file has no link name and the header's last bytes are zeros.
    const struct {
        const char* name;
        // Offsets within the carrier's header. Its name x.tar fills bytes 0 to 4 and byte 5 is
        // zero, so text at 6 stands where a reader that stops at the zero does not see it. In the
        // same way 158 and 346 are the second bytes of the link name and of the prefix, and 500 is
        // the first byte after the prefix, which takes 155 from 345.
        std::vector<std::pair<int, QByteArray>> raw;
        // Null leaves the checksum in tar's usual form, so that row is about its raw bytes alone.
        std::function<QByteArray(const QByteArray&)> checksum;
    } texts[] = {
        {"a name with a byte after its zero", {{6, "a.cry"}}, nullptr},
        {"a link name", {{157, "a.cry"}}, nullptr},
        {"a link name after a zero byte", {{158, "a.cry"}}, nullptr},
        {"a user name with a byte after its zero", {{265, QByteArray("root\0x", 6)}}, nullptr},
        {"a group name with a byte after its zero", {{297, QByteArray("root\0x", 6)}}, nullptr},
        {"a prefix with a byte after its zero", {{346, "docs"}}, nullptr},
        {"a version of blanks", {{263, "  "}}, nullptr},
        {"bytes after the prefix", {{500, "x"}}, nullptr},
        {"a checksum closed by two zeros", {}, [](const QByteArray& d) { return d + QByteArray(2, '\0'); }},
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.name);
        TarMember bad = carrier;
        bad.rawFields = text.raw;
        bad.checksumForm = text.checksum;
        check({signedA, aSign, info, bad}, 8);
    }
}

// What tar and Python's tarfile write in the ustar format passes.
TEST_F(PackageCheckTest, UstarPackagesOfTarAndTarfilePass) {
    // The strict rules of the tests before must not shut out what ordinary tools produce, so this
    // package has the harder legal cases too: nested folders and names that use a field to its
    // last byte.
    stageGoodPackage();
    QDir(stage()).mkpath("docs/sub");
    writeFile(stage() + "/docs/sub/notes", "not looked at");
    // Names that fill the name field, and the prefix field too, with no zero byte after them.
    writeFile(stage() + "/" + QString(100, 'n'), "not looked at");
    // 50 + 1 + 50 + 1 + 53 = 155 bytes, the full prefix field; the file name below adds the full
    // 100 of the name field. The "/" between the two fields is not stored.
    const QString deep = QString(50, 'a') + "/" + QString(50, 'b') + "/" + QString(53, 'c');
    QDir(stage()).mkpath(deep);
    writeFile(stage() + "/" + deep + "/" + QString(100, 'n'), "not looked at");
    const QString byTar = pack("tar.tar.gz");
    const QString byPython = work_.filePath("tarfile.tar.gz");
    // Runs in the stage folder, the last argument, so that the members get relative names. add()
    // goes into folders by itself, and sorting makes the order independent of the file system.
    ASSERT_TRUE(PackageBuilder::run(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import os, sys, tarfile\n"
                        "with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.USTAR_FORMAT) as t:\n"
                        "    for name in sorted(os.listdir('.')):\n"
                        "        t.add(name)\n"),
         byPython},
        stage()));
    for (const QString& archive : {byTar, byPython}) {
        SCOPED_TRACE(archive.toStdString());
        DeviceVersionInfo info;
        EXPECT_EQ(verifyPackage(archive, info), 0);
        EXPECT_EQ(info.model, "TX4460dn");
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// A package of 500 MB is decompressed, scanned, unpacked and verified while the progress dialog
// shows and the window's timers keep running.
TEST_F(PackageCheckTest, ALargePackagePassesWithTheProgressShown) {
    addSignedPayload("a", QByteArray(1 << 20, 'a'));
    {
        // The inner block closes the file before openssl reads it; data still in QFile's buffer
        // would otherwise be missing from what gets signed.
        QFile large(stage() + "/large.cry");
        ASSERT_TRUE(large.open(QIODevice::WriteOnly));
        const QByteArray chunk(1 << 20, 'L');
        // One chunk of 1 MiB written 500 times keeps the payload out of memory. This is also why
        // openssl is called directly below: addSignedPayload() takes the contents as one byte
        // array.
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(large.write(chunk), chunk.size());
        }
    }
    ASSERT_TRUE(PackageBuilder::run(QStringLiteral("openssl"),
                                    {QStringLiteral("dgst"), QStringLiteral("-sha256"),
                                     QStringLiteral("-sign"), builder_->privateKey(), QStringLiteral("-out"),
                                     stage() + "/large.sign", stage() + "/large.cry"}));
    writeFile(stage() + "/pkginfo", kInfo);
    const QString archive = pack();
    // The check needs room for its copy, the plain tar and the unpacked files, and the staged
    // payload is already in the archive.
    QFile::remove(stage() + "/large.cry");
    bool shown = false;
    int ticks = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // Runs on the window's thread while the check works in another. The dialog exists only
        // during the run, so once it has been seen the flag has to stay set.
        ++ticks;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            shown = shown || (qobject_cast<ProgressDialog*>(widget) != nullptr && widget->isVisible());
        }
    });
    look.start(50);
    DeviceVersionInfo info;
    std::shared_ptr<const CheckedPackage> checked;
    // The lambda runs in the other thread but may use the locals by reference, because the call
    // comes back with its result and they all live longer than that.
    const int result =
        runInThreadWithProgress(QStringLiteral("正在校验升级包..."), [&](const StopRequest& stop) {
            return verifyPackage(archive, info, &checked, nullptr, &stop);
        });
    look.stop();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(shown);
    // If the check held up the window's thread, the timer could not fire repeatedly while it runs.
    EXPECT_GT(ticks, 1);
    EXPECT_EQ(info.model, "TX4460dn");
    ASSERT_TRUE(checked);
    EXPECT_EQ(QFileInfo(checked->path()).size(), QFileInfo(archive).size());
    checked.reset();
    EXPECT_TRUE(tmpIsEmpty());
}

// What the listing allowed is what tar may write: a tar that goes further is ended.
TEST_F(PackageCheckTest, TheUnpackingTarIsBoundToTheSizeLimit) {
    // The two numbers of the limits are bytes and entries. 1000 entries are far more than the
    // archives here have, so bytes decide.
    constexpr qint64 kLimit = 256 * 1024;
    const PackageLimits limits{kLimit, 1000};
    // tar unpacks the plain tar that the check decompressed.
    const auto plain = [this](const QString& name, const QStringList& members = {}) {
        const QString tar = work_.filePath(name);
        // Decompressed under a limit 64 times as large, 16 MiB, so that this step accepts both
        // archives and the smaller limit first meets them in unpackMembers().
        EXPECT_EQ(gunzipPackage(pack(name + ".gz", members), tar, PackageLimits{64 * kLimit, 1000}),
                  MemberListing::Accepted);
        return tar;
    };
    // One file of 1 MiB, four times the limit, is stopped in the middle of a member. The second
    // archive reaches the same 1 MiB with 64 files of 16 KiB, each well below the limit, so there
    // the sum has to be watched.
    writeFile(stage() + "/big", QByteArray(4 * kLimit, 'b'));
    const QString big = plain("big.tar", {"big"});
    // Without this the big file would be in the second archive too, and the small files would
    // prove nothing.
    builder_->clear();
    for (int i = 0; i < 64; ++i) {
        writeFile(stage() + QString("/part%1").arg(i), QByteArray(kLimit / 16, 'p'));
    }
    const QString many = plain("many.tar");
    for (const QString& archive : {big, many}) {
        SCOPED_TRACE(archive.toStdString());
        QTemporaryDir folder;
        EXPECT_EQ(unpackMembers(archive, folder.path(), limits), MemberListing::Refused);
        // tar is ended while it writes, so files may be left in the folder. What matters is that
        // none has grown past the limit.
        for (const QFileInfo& file : QDir(folder.path()).entryInfoList(QDir::Files)) {
            EXPECT_LE(file.size(), kLimit);
        }
    }
    QTemporaryDir folder;
    // The same archive passes under 16 MiB, so it was the limit that refused it and not something
    // in the tar.
    EXPECT_EQ(unpackMembers(many, folder.path(), PackageLimits{64 * kLimit, 1000}), MemberListing::Accepted);
}

// A program standing in for tar or openssl that tells its process id and then takes its time.
QString writeSlowStandIn(const QString& path, const QString& pidFile) {
    // The process id is written under another name first and then moved, so whoever sees the file
    // finds the number complete. exec puts sleep in the place of the shell: the number written is
    // that of the sleeping process, and ending it leaves no child behind.
    writeFile(path, QStringLiteral("#!/bin/sh\necho $$ > '%1.part' && mv '%1.part' '%1'\nexec sleep 30\n")
                        .arg(pidFile)
                        .toUtf8());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return path;
}

// Waits up to 30 s with qWait, which keeps the event loop going, so the progress dialog can appear
// in the meantime. If the program never starts there is no number to read; callers assert that the
// result is above 0 before they use it.
pid_t waitForPid(const QString& pidFile) {
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(pidFile) && waited.elapsed() < 30000) {
        QTest::qWait(10);
    }
    return pid_t(readTestFile(pidFile).trimmed().toInt());
}

// Gone, or a zombie that nobody has reaped yet.
bool processEnded(pid_t pid) {
    // Signal 0 sends nothing and just asks whether the process exists.
    if (::kill(pid, 0) != 0) {
        return true;
    }
    const QList<QByteArray> fields = readTestFile(QString("/proc/%1/stat").arg(pid)).split(' ');
    return fields.size() > 2 && fields.at(2) == "Z";
}

// The user stops a check that would go on for long while tar lists the package or openssl checks a
// signature: it ends with its program (which would go on for 30 s) and nothing is left.
TEST_F(PackageCheckTest, AStoppedCheckEndsItsProgramAtOnceAndLeavesNothing) {
    stageGoodPackage();
    const QString archive = pack();
    QDir(work_.path()).mkdir("standin");
    const QString pidFile = work_.filePath("standin.pid");
    const QByteArray savedPath = qgetenv("PATH");
    for (const char* program : {"tar", "openssl"}) {
        SCOPED_TRACE(program);
        // The number of the round before must go, or waitForPid() would return at once with a
        // process that has already ended.
        QFile::remove(pidFile);
        const QString standIn = writeSlowStandIn(work_.filePath("standin/") + program, pidFile);
        // The two programs are found in different ways: tar through PATH, openssl through its
        // config entry. In the openssl round PATH is untouched, so the real tar gets the check as
        // far as the signatures.
        if (QByteArray(program) == "tar") {
            qputenv("PATH", QFile::encodeName(work_.filePath("standin")) + ":" + savedPath);
        } else {
            writeConfig("key_file=server_key.public\nopenssl=" + standIn + "\n");
        }
        // Answers message boxes in code, since nobody is there to click and an open box would
        // block the test.
        qv::ScopedMessageBoxHandler answers([](const qv::MessageBoxRequest&) { return 0; }); // OK
        pid_t child = 0;
        bool closed = false;
        // Queued now and run once the event loop of the call below is going, because that call
        // returns only when the check has ended. Closing the dialog is what the user would do to
        // stop the check.
        QTimer::singleShot(0, [&] {
            child = waitForPid(pidFile);
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<ProgressDialog*>(widget) != nullptr && widget->isVisible()) {
                    closed = true;
                    widget->close();
                }
            }
        });
        DeviceVersionInfo info;
        std::shared_ptr<const CheckedPackage> checked;
        const int result =
            runInThreadWithProgress(QStringLiteral("正在校验升级包..."), [&](const StopRequest& stop) {
                return verifyPackage(archive, info, &checked, nullptr, &stop);
            });
        // PATH and config are put back before the assertions: a failed ASSERT leaves the test at
        // once, and the later tests need the real programs.
        qputenv("PATH", savedPath);
        writeConfig("key_file=server_key.public\n");
        EXPECT_TRUE(closed);
        EXPECT_EQ(result, kPackageCheckStopped);
        EXPECT_FALSE(checked);
        // Needed before processEnded(), as kill() takes 0 for the caller's whole process group and
        // would report that as running.
        ASSERT_GT(child, 0);
        EXPECT_TRUE(processEnded(child));
        EXPECT_TRUE(tmpIsEmpty());
    }
}

// Run by the next test as a program of its own, which is then killed while tar runs.
TEST_F(PackageCheckTest, CheckKilledWhileTarRuns) {
    // The variable is set by the next test alone. In a normal run it is missing and the test skips
    // itself, as it would otherwise do nothing but run a check.
    const QByteArray standIns = qgetenv("QUINTREL_STANDIN_FOLDER");
    if (standIns.isEmpty()) {
        GTEST_SKIP() << "run by ATarOfAKilledToolDiesWithIt";
    }
    stageGoodPackage();
    const QString archive = pack();
    // Set after pack(), which needs the real tar. There is no need to restore it, since this
    // process is meant to end inside the call below; that is also why the result is not looked at.
    qputenv("PATH", standIns + ":" + qgetenv("PATH"));
    DeviceVersionInfo info;
    verifyPackage(archive, info);
}

TEST_F(PackageCheckTest, ATarOfAKilledToolDiesWithIt) {
    QDir(work_.path()).mkdir("standin");
    const QString pidFile = work_.filePath("standin.pid");
    writeSlowStandIn(work_.filePath("standin/tar"), pidFile);
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUINTREL_STANDIN_FOLDER", work_.filePath("standin"));
    // What the killed tool leaves goes with this test's own folder.
    QDir(work_.path()).mkdir("killed");
    environment.insert("TMPDIR", work_.filePath("killed"));
    tool.setProcessEnvironment(environment);
    // What the second process prints shows up in this one's output, which helps when it never gets
    // as far as tar.
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    // Starts this same test program again with a filter for the one test above, so that a whole
    // process can be killed without ending the run.
    tool.start(QCoreApplication::applicationFilePath(),
               {"--gtest_filter=PackageCheckTest.CheckKilledWhileTarRuns"});
    ASSERT_TRUE(tool.waitForStarted());
    const pid_t tar = waitForPid(pidFile);
    ASSERT_GT(tar, 0);
    // A killed process runs no destructors and no cleanup, so nothing in the tool can end tar any
    // more. It has to be tied to the tool's life beforehand.
    tool.kill();
    tool.waitForFinished();
    QElapsedTimer waited;
    waited.start();
    while (!processEnded(tar) && waited.elapsed() < 10000) {
        QTest::qWait(20);
    }
    EXPECT_TRUE(processEnded(tar));
    if (!processEnded(tar)) {
        ::kill(tar, SIGKILL);
    }
}

TEST_F(PackageCheckTest, MembersTooDeepForAPathInsideTheUnpackFolderAreRefused) {
    // The unpack folder is "<tmp>/printtooltemp-XXXXXX/unpacked"; with "/" and the closing zero a
    // path may take 4096 bytes. A ustar name takes at most 255, so the temporary folder goes deep.
    constexpr int kFits = 200;
    const QByteArray shallow = QFile::encodeName(tmpDir());
    // The 30 is the length of "/printtooltemp-XXXXXX/unpacked" (1 + 14 + 6 + 9), and the 2 stands
    // for the "/" before the member and the closing zero. The temporary folder's path thus comes
    // to 3864 bytes, and 3864 + 30 + 1 + 200 + 1 = 4096.
    const int depth = 4096 - 2 - kFits - 30 - shallow.size();
    // One less than the depth, because the "/" put in front takes a byte itself.
    const QString deepTmp = tmpDir() + QLatin1Char('/') + deepMemberName(depth - 1, QStringLiteral("t"));
    ASSERT_TRUE(QDir().mkpath(deepTmp));
    ASSERT_EQ(QFile::encodeName(deepTmp).size() + 30 + 1 + kFits + 1, 4096);
    qputenv("TMPDIR", QFile::encodeName(deepTmp));
    const struct {
        const char* name;
        // With 200 the whole path fits and the payload is unpacked, found and rejected for its
        // missing signature, code 9. With 201 it would need 4097 bytes. Were that merely skipped,
        // the package would look like a good one, so it has to be refused with 8.
        int length;
        const char* leaf;
        std::function<void(const QString& path)> make;
        int code;
    } rows[] = {
        {"unsigned payload that just fits", kFits, "x.cry",
         [](const QString& p) { writeFile(p, "unsigned"); }, 9},
        {"unsigned payload one byte deeper", kFits + 1, "x.cry",
         [](const QString& p) { writeFile(p, "unsigned"); }, 8},
        {"link to the shadow file", kFits + 1, "l",
         [](const QString& p) { ASSERT_TRUE(QFile::link("/etc/shadow", p)); }, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        builder_->clear();
        stageGoodPackage();
        // Made at the top of the stage under its short name and given the deep name in the archive
        // only.
        row.make(stage() + "/" + row.leaf);
        // tar puts the member deep on the way into the archive; the symlink's target stays as it is.
        const QString name = deepMemberName(row.length, row.leaf);
        const QString prefix = name.left(name.size() - int(strlen(row.leaf)));
        const QString archive =
            pack("deep.tar.gz", {"a.cry", "a.sign", "b.cry", "b.sign", "pkginfo", row.leaf},
                 {QStringLiteral("--transform=s,^%1$,%2%1,S").arg(row.leaf, prefix)});
        DeviceVersionInfo info;
        std::shared_ptr<const CheckedPackage> checked;
        UnpackFailure why = UnpackFailure::None;
        EXPECT_EQ(verifyPackage(archive, info, &checked, &why), row.code);
        EXPECT_EQ(why, row.code == 8 ? UnpackFailure::Refused : UnpackFailure::None);
        EXPECT_FALSE(checked);
        // tmpIsEmpty() would not do here, because tmpDir() holds the deep folders that the test
        // made itself.
        EXPECT_TRUE(QDir(deepTmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

TEST_F(PackageCheckTest, PackagesOverALimitOfTheConfigAreRefusedBeforeUnpacking) {
    constexpr qint64 kBytes = 65536;
    writeConfig(QStringLiteral("key_file=server_key.public\nmax_unpacked_bytes=%1\nmax_package_entries=12\n")
                    .arg(kBytes));
    // Adds up the files at the top of the stage, payloads, signatures, info file and README alike,
    // since all of them count towards the limit.
    const auto stagedBytes = [this] {
        qint64 sum = 0;
        for (const QFileInfo& file : QDir(stage()).entryInfoList(QDir::Files)) {
            sum += file.size();
        }
        return sum;
    };
    const auto goodMembers = QStringList{"a.cry", "a.sign", "b.cry", "b.sign", "pkginfo", "README"};
    const struct {
        const char* name;
        std::function<QString()> make;
        int code;
    } rows[] = {
        {"files of exactly the limit",
         [&] {
             // The signature adds another 256 bytes, so with S bytes staged the sum is S + (65536
             // - S - 256) + 256 = 65536. The stage is measured before the payload is written, as
             // the argument is worked out before the call.
             addSignedPayload("c", QByteArray(int(kBytes - stagedBytes() - 256), '\0'));
             return pack();
         },
         0},
        {"one byte over the limit",
         [&] {
             addSignedPayload("c", QByteArray(int(kBytes - stagedBytes() - 256 + 1), '\0'));
             return pack();
         },
         8},
        {"zeros that pack small",
         [&] {
             // Four times the limit, yet the archive stays tiny: what counts is the unpacked size,
             // not that of the package file.
             writeFile(stage() + "/zeros", QByteArray(4 * kBytes, '\0'));
             return pack();
         },
         8},
        {"sparse gigabyte",
         [&] {
             QFile sparse(stage() + "/sparse.cry");
             // resize() on an empty file leaves a hole, so the gigabyte takes hardly any disk
             // space. EXPECT is used because the lambda returns a value.
             EXPECT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(1) << 30));
             sparse.close();
             return pack("fw.tar.gz", {}, {"--format=gnu", "--sparse"});
         },
         8},
        // The six members and the folders a deep name implies count alike.
        {"entries of exactly the limit",
         [&] {
             // Six members, the five folders docs, 1, 2, 3 and 4 and the file x make 12. tar is
             // given the file's name only, so the folders have no members of their own and still
             // count. One more folder below makes 13.
             QDir(stage()).mkpath("docs/1/2/3/4");
             writeFile(stage() + "/docs/1/2/3/4/x", "x");
             return pack("fw.tar.gz", goodMembers + QStringList{"docs/1/2/3/4/x"});
         },
         0},
        {"one entry over the limit",
         [&] {
             QDir(stage()).mkpath("docs/1/2/3/4/5");
             writeFile(stage() + "/docs/1/2/3/4/5/x", "x");
             return pack("fw.tar.gz", goodMembers + QStringList{"docs/1/2/3/4/5/x"});
         },
         8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        builder_->clear();
        stageGoodPackage();
        const QString archive = row.make();
        DeviceVersionInfo info;
        UnpackFailure why = UnpackFailure::None;
        // Without a place for the copy the check still gives its full result; callers that need
        // the result alone pass null.
        EXPECT_EQ(verifyPackage(archive, info, nullptr, &why), row.code);
        EXPECT_EQ(why, row.code == 8 ? UnpackFailure::Refused : UnpackFailure::None);
        EXPECT_TRUE(tmpIsEmpty());
    }

    // A limit that is no number lets nothing through.
    builder_->clear();
    stageGoodPackage();
    const QString archive = pack();
    // The package itself is good and passes under the default limits, so the refusal comes from
    // the value that cannot be read.
    writeConfig("key_file=server_key.public\nmax_unpacked_bytes=lots\n");
    DeviceVersionInfo info;
    UnpackFailure why = UnpackFailure::None;
    EXPECT_EQ(verifyPackage(archive, info, nullptr, &why), 8);
    EXPECT_EQ(why, UnpackFailure::Refused);
}

// A folder's own size on disk (4 KiB here) is no part of what a package unpacks to, wherever the walk
// over the unpacked files meets it. Many folders, so that some come after the files in any order.
TEST_F(PackageCheckTest, TheSizeLimitCountsTheBytesOfFilesOnly) {
    constexpr qint64 kBytes = 65536;
    constexpr int kFolders = 48;
    // The entry limit leaves room for the 48 folders, the six good members and the extra payload
    // with its signature, so only the bytes can decide.
    writeConfig(QStringLiteral("key_file=server_key.public\nmax_unpacked_bytes=%1\nmax_package_entries=%2\n")
                    .arg(kBytes)
                    .arg(kFolders + 8));
    // Exactly at the limit and one byte above it. Counting the folders would add 48 * 4 KiB = 192
    // KiB and refuse the first case as well.
    for (const qint64 over : {0, 1}) {
        SCOPED_TRACE(over);
        builder_->clear();
        stageGoodPackage();
        for (int i = 0; i < kFolders; ++i) {
            QDir(stage()).mkpath(QString("e%1").arg(i));
        }
        qint64 staged = 0;
        for (const QFileInfo& file : QDir(stage()).entryInfoList(QDir::Files)) {
            staged += file.size();
        }
        // Its signature takes 256 bytes.
        addSignedPayload("c", QByteArray(int(kBytes - staged - 256 + over), 'c'));
        DeviceVersionInfo info;
        UnpackFailure why = UnpackFailure::None;
        EXPECT_EQ(verifyPackage(pack(), info, nullptr, &why), over == 0 ? 0 : 8);
        EXPECT_EQ(why, over == 0 ? UnpackFailure::None : UnpackFailure::Refused);
        EXPECT_TRUE(tmpIsEmpty());
    }
}

TEST_F(PackageCheckTest, OnlyARegularFileIsTakenAsThePackage) {
    stageGoodPackage();
    const QString archive = pack();
    // Opening a pipe that nobody writes to normally waits for a writer, so a check that did not
    // look at the kind of file first would hang here instead of failing.
    const QString fifo = work_.filePath("fifo.tar.gz");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = work_.filePath("link.tar.gz");
    // A link chosen by the user is followed and judged by its target, unlike a link inside the
    // package, which is refused.
    ASSERT_TRUE(QFile::link(archive, link));
    const struct {
        const char* name;
        QString path;
        int code;
    } rows[] = {
        {"a device", "/dev/null", 1},
        {"a fifo without a writer", fifo, 1},
        {"a folder", work_.path(), 1},
        {"a link to a package", link, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceVersionInfo info;
        EXPECT_EQ(verifyPackage(row.path, info), row.code);
        EXPECT_TRUE(tmpIsEmpty());
    }
}

TEST_F(PackageCheckTest, AnInfoFileCountIsBelievedOnlyAsFarAsTheFileGoes) {
    const struct {
        // The numbered entries are read from 1 until the count is reached or one is missing. With
        // names 1 and 3 and a count of 2, only "a" is taken and the result is 2, fewer than
        // promised. Huge counts must end at the first gap too and not run on or overflow. A
        // negative count or one that is no number reads as no entries, which is no error.
        const char* lines;
        int result;
        QStringList partitions;
    } rows[] = {
        {"FW__COUNT=2\nFW1__NAME=a\nFW2__NAME=b\n", 0, {"a", "b"}},
        {"FW__COUNT=1\nFW1__NAME=a\nFW2__NAME=b\n", 0, {"a"}},
        {"FW__COUNT=3\nFW1__NAME=a\nFW2__NAME=b\n", 2, {"a", "b"}},
        {"FW__COUNT=2\nFW1__NAME=a\nFW3__NAME=c\n", 2, {"a"}},
        {"FW__COUNT=100000000\nFW1__NAME=a\n", 2, {"a"}},
        {"FW__COUNT=2147483647\nFW1__NAME=a\n", 2, {"a"}},
        {"FW__COUNT=9223372036854775807\nFW1__NAME=a\n", 2, {"a"}},
        {"FW__COUNT=-5\nFW1__NAME=a\n", 0, {}},
        {"FW__COUNT=many\nFW1__NAME=a\n", 0, {}},
        {"FW__COUNT=1\nFW1__NAME=a\nIMG__COUNT=4\nIMG1__NAME=boot\n", 2, {"a", "boot"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        writeFile(stage() + "/pkginfo", row.lines);
        DeviceVersionInfo info;
        EXPECT_EQ(mapPackageInfo(stage() + "/pkginfo", info), row.result);
        // The entries found before the gap stay in the result even when the count was wrong, so
        // the caller has to look at the return value.
        EXPECT_EQ(info.firmware.keys(), row.partitions);
    }

    // In a package it is a bad package, refused at once.
    builder_->clear();
    stageGoodPackage();
    // The rest of the package is good and its signatures fit, so the count alone makes it fail.
    writeFile(stage() + "/pkginfo", QByteArray(kInfo).replace("FW__COUNT=2", "FW__COUNT=100000000"));
    DeviceVersionInfo info;
    std::shared_ptr<const CheckedPackage> checked;
    UnpackFailure why = UnpackFailure::None;
    EXPECT_EQ(verifyPackage(pack(), info, &checked, &why), 8);
    EXPECT_EQ(why, UnpackFailure::Refused);
    EXPECT_FALSE(checked);
    // Unlike mapPackageInfo() called directly, a refused package hands none of the partitions it
    // did find to the caller.
    EXPECT_TRUE(info.firmware.isEmpty());
    EXPECT_TRUE(tmpIsEmpty());
}

// Lines as "tar -tv" prints them with C-style quoting. The raw string literals keep the
// backslashes that tar writes, so \344\270\255 has to come out as the three bytes e4 b8 ad and \n
// as a real newline. Links, pipes and devices are parsed too, because the caller must learn their
// type to refuse them; of a link just its own name is taken.
TEST(PackageMemberTest, ListingLines) {
    const struct {
        const char* line;
        bool parsed;
        char type;
        qint64 size;
        QByteArray name;
    } rows[] = {
        {R"(-rw-r--r-- 0/0               3 2026-12-14 07:42 "./a b.cry")", true, '-', 3, "./a b.cry"},
        {R"(drwxr-xr-x 1000/1000         0 2026-12-14 07:42 "./sub/")", true, 'd', 0, "./sub/"},
        {R"(-rw-r--r-- 0/0         3145728 2026-12-14 07:42 "./nl\nname")", true, '-', 3145728, "./nl\nname"},
        {R"(-rw-r--r-- 0/0               1 2026-12-14 07:42 "./\344\270\255")", true, '-', 1,
         "./\xe4\xb8\xad"},
        {R"(-rw-r--r-- 0/0               1 2026-12-14 07:42 "q\"uo\\te")", true, '-', 1, "q\"uo\\te"},
        {R"(lrwxrwxrwx 0/0               0 2026-12-14 07:42 "./link" -> "/etc/shadow")", true, 'l', 0,
         "./link"},
        {R"(hrw-r--r-- 0/0               0 2026-12-14 07:42 "./hard" link to "./a")", true, 'h', 0, "./hard"},
        {R"(prw-r--r-- 0/0               0 2026-12-14 07:42 "./fifo")", true, 'p', 0, "./fifo"},
        {R"(crw-r--r-- 0/0             1,3 2026-12-14 07:42 "./null")", true, 'c', 0, "./null"},
        // A regular file or folder line with anything after its name, or of another form.
        {R"(-rw-r--r-- 0/0               3 2026-12-14 07:42 "a" -> "b")", false, 0, 0, ""},
        {R"(-rw-r--r-- 0/0               3 2026-12-14 07:42 "unterminated)", false, 0, 0, ""},
        {R"(-rw-r--r-- 0/0               3 2026-12-14 07:42 "bad\9escape")", false, 0, 0, ""},
        {R"(-rw-r--r-- 0/0             3x 2026-12-14 07:42 "a")", false, 0, 0, ""},
        {R"(-rw-r--r-- 0/0               3 2026-12-14 07:42 a)", false, 0, 0, ""},
        {R"(tar: Removing leading `/' from member names)", false, 0, 0, ""},
        {"", false, 0, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        char type = 0;
        qint64 size = 0;
        QByteArray name;
        ASSERT_EQ(parseMemberLine(row.line, type, size, name), row.parsed);
        // For a line that does not parse, the three outputs have no defined meaning and are not
        // looked at.
        if (row.parsed) {
            EXPECT_EQ(type, row.type);
            EXPECT_EQ(name, row.name);
            // The size counts for files and folders alone: a device line has its two numbers
            // there, such as "1,3".
            if (type == '-' || type == 'd') {
                EXPECT_EQ(size, row.size);
            }
        }
    }
}

TEST_F(PackageCheckTest, MembersOutsideTheUnpackFolderFailAndTouchNothingThere) {
    stageGoodPackage();
    // Lies in the parent of the stage, so "../victim.cry" reaches it from there. The ending .cry
    // makes it look like a payload.
    const QString victim = builder_->folder() + "/victim.cry";
    writeFile(victim, "outside");
    // The folder must exist for tar to find "sub/../../victim.cry" when packing.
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
    // Code 1 is for a package that cannot be opened as a file, and 8 below for one that opens but
    // is no archive. Each calls for a different message to the user.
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
    // The builder's folder holds a key of the same name, so a lookup in the working folder would
    // succeed there. Code 12 shows that no key was found. The old folder is restored straight
    // after the check.
    const QString savedCwd = QDir::currentPath();
    QDir::setCurrent(builder_->folder());
    EXPECT_EQ(verifyPackage(archive, info), 12);
    QDir::setCurrent(savedCwd);

    // A full path in key_file is taken as it stands and needs no key in the program folder.
    writeConfig("key_file=" + builder_->publicKey() + "\n");
    EXPECT_EQ(verifyPackage(archive, info), 0);

    writeConfig("key_file=" + builder_->publicKey() + "\nopenssl=/nonexistent/openssl\n");
    // A program that cannot be started counts like a signature that does not fit: without a
    // successful run of openssl nothing passes.
    EXPECT_EQ(verifyPackage(archive, info), 9);
    EXPECT_TRUE(tmpIsEmpty());
}

// The info file is optional and the signatures alone decide. Callers must therefore expect empty
// fields after a result of 0.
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
    // A line counts if it has one "=" and a name of exactly two parts around the double
    // underscore. Comment lines and lines with more or fewer parts are dropped without an error,
    // and the lines after them are still read.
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
    // Nothing is trimmed: the blank before "=" belongs to the key and the one after it to the
    // value. Asking for "B" without the blank finds nothing, and a missing key gives an empty
    // value.
    EXPECT_EQ(parsed.value("FW", "B "), " spaced");
    EXPECT_TRUE(parsed.value("FW", "B").isEmpty());
    EXPECT_TRUE(parsed.value("FW", "C").isEmpty());
    EXPECT_TRUE(parsed.value("FWC", "").isEmpty());
    // Of two lines with the same key, the later one holds.
    EXPECT_EQ(parsed.value("FW", "D"), "second");
    EXPECT_TRUE(parsed.value("X", "Y__Z").isEmpty());
    EXPECT_TRUE(parsed.value("#FW", "A").isEmpty());
}

// The rule goes by whole path parts: ".." is refused as a part, wherever it stands, but allowed
// within a longer name such as "a..b". "a/.." is refused although it would end up inside, so no
// path has to be worked out. An absolute or empty name is refused too.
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

// The printer's name is split at each blank and the second piece is compared. Two blanks in a row
// make that piece empty, so nothing matches and nothing is shown. A name of one word is compared
// whole and shown in its own spelling, while a second word is shown in lower case.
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
    // The controller is shared by the whole process, so the model set here must not reach other
    // tests.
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
    // The link leads to a folder with a file in it, so following the link while deleting would be
    // noticed by the loss of "keep".
    QFile::link(outside, folder + "/link");
    // Without write permission on the folder, an ordinary user cannot delete the file in it, so
    // removeDirectory() has to restore the permission first. It is taken away after the file has
    // been written, for the same reason.
    QFile::setPermissions(folder + "/locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // An empty path is an error, as it names no folder, whereas a folder that does not exist
    // counts as removed. Cleaning up twice is therefore harmless.
    EXPECT_FALSE(removeDirectory(QString()));
    EXPECT_TRUE(removeDirectory(work.filePath("absent")));
    EXPECT_TRUE(removeDirectory(folder));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(work.filePath("parent")));
    EXPECT_EQ(readTestFile(outside + "/keep"), "keep");
}

} // namespace
