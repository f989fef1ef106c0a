// The configuration readers read the program's config.ini, whatever the working folder.
#include "ToolConfig.h"

#include "ClientTestSupport.h"

#include "AboutWidget.h"
#include "MainWindow.h"
#include "UsbIds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file is closed when the function returns, so its bytes are on disk before a reader opens it.
// Truncating lets a test write a second, shorter configuration over the first.
void write(const QString& dir, const QByteArray& text) {
    QFile file(dir + "/config.ini");
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
}

// readWindowSize's width and height, each starting from -1 so that a value left unset shows.
std::pair<int, int> windowSize() {
    int width = -1;
    int height = -1;
    readWindowSize(width, height);
    return {width, height};
}

// The program folder holds one config.ini, the working folder another that must not be read.
class ToolConfigTest : public ::testing::Test {
protected:
    // The decoy's values differ from the defaults (width 111 against 400, timeout 1 against 60),
    // so a reader that looked in the working folder would give itself away.
    void SetUp() override {
        previous_ = QDir::currentPath();
        write(workDir_.path(),
              "[MAIN_CONFIG]\nwidth=111\nusb_timeout=1\n[TAB_NAME]\n1=wrong\n2=b\n3=c\n4=d\n");
        QDir::setCurrent(workDir_.path());
        setToolProgramDir(programDir_.path());
    }
    // Both settings are process-wide and would reach later tests. The working folder is left here,
    // before the fixture's destructor deletes it.
    void TearDown() override {
        QDir::setCurrent(previous_);
        setToolProgramDir(QString());
    }

    QString previous_;
    QTemporaryDir workDir_;
    QTemporaryDir programDir_;
};

// A null text means that no config.ini is written at all, which differs from an empty file. The
// check runs once the file is in place.
struct FileRow {
    const char* name;
    QByteArray text;
    std::function<void()> check;
};

TEST_F(ToolConfigTest, ReadsEveryKeyWithItsDefault) {
    const FileRow rows[] = {
        {"no file", QByteArray(),
         [] {
             // These are the built-in defaults, read while the working folder's decoy is present.
             EXPECT_EQ(windowSize(), std::make_pair(400, 300));
             EXPECT_EQ(readUsbTimeout(), 60);
             EXPECT_EQ(readOpensslProgram(), "openssl");
             // The key file's default is a full path in the program folder, unlike the bare names
             // openssl and pkginfo.
             EXPECT_EQ(readKeyFile(), toolProgramDir() + "/server_key.public");
             EXPECT_EQ(readPartitionInfoFile(), "pkginfo");
             EXPECT_EQ(readFileFilter(), (QStringList{"打开文件", "./", "Pkg(*.*)"}));
             EXPECT_TRUE(readMessageBoxes().isEmpty());
             EXPECT_EQ(usbPidVidPairs().size(), 1);
             EXPECT_FALSE(readDebugSettings().enable);
             EXPECT_EQ(readMainPort(), 0u);
         }},
        {"values",
         "[MAIN_CONFIG]\nwidth=800\nheight=600\nusb_timeout=90\nport=9202\n"
         "file_filter=\"选择|/tmp|包(*.tar.gz)\"\n"
         "usb_pid_vid=3c1a|0501+3c1a|0503+broken\n"
         "messagebox_count=3\n[MESSAGE_BOX0]\ntitle=标题\ntext=\"一, 二\"\nbutton=400\n"
         "[MESSAGE_BOX1]\nbutton=0x400400\n[MESSAGE_BOX2]\nbutton=zz\n"
         "[TABLE]\nsplit_value=10\nheader_name=a||c\ncolumn_width=5||7\n"
         "[DEBUG]\nenable=yes\nresult_file=/tmp/r.txt\n"
         "[FIRMWARE]\n2=two\n10=ten\n1=one\n",
         [] {
             EXPECT_EQ(windowSize(), std::make_pair(800, 600));
             EXPECT_EQ(readUsbTimeout(), 90);
             EXPECT_EQ(readMainPort(), 9202u);
             EXPECT_EQ(readFileFilter(), (QStringList{"选择", "/tmp", "包(*.tar.gz)"}));
             const auto pairs = usbPidVidPairs();
             // The list has three pieces parted by plus signs; "broken" has no bar between two ids
             // and is dropped, which leaves two pairs.
             ASSERT_EQ(pairs.size(), 2);
             EXPECT_EQ(pairs[1], qMakePair(QString("3c1a"), QString("0503")));
             const auto boxes = readMessageBoxes();
             ASSERT_EQ(boxes.size(), 3);
             EXPECT_EQ(boxes[0].title, "标题");
             EXPECT_EQ(boxes[0].text, "一, 二");
             // Button values are hexadecimal with or without the 0x prefix: 400 gives 0x400, which
             // is 1024. Text that is no number, like zz, gives 0.
             EXPECT_EQ(boxes[0].button, 0x400);
             EXPECT_EQ(boxes[1].button, 0x400400);
             EXPECT_EQ(boxes[2].button, 0);
             EXPECT_TRUE(boxes[1].title.isEmpty());
             const TableSettings table = readTableSettings();
             EXPECT_EQ(table.splitValue, 10);
             // An empty piece between two bars keeps its place, so names and widths still match by
             // column: "5||7" gives 5, 0, 7.
             EXPECT_EQ(table.headerNames, (QStringList{"a", "", "c"}));
             EXPECT_EQ(table.columnWidths, (QList<int>{5, 0, 7}));
             const DebugSettings debug = readDebugSettings();
             EXPECT_TRUE(debug.enable);
             EXPECT_EQ(debug.resultFile, "/tmp/r.txt");
             // Key names as plain text: "1", "10", "2".
             EXPECT_EQ(readGroupValues("FIRMWARE"), (QStringList{"one", "ten", "two"}));
         }},
        // The count comes from the file: messages past its last group are not made up.
        {"count beyond the groups",
         "[MAIN_CONFIG]\nmessagebox_count=100000\n[MESSAGE_BOX0]\ntitle=a\n[MESSAGE_BOX2]\nbutton=400\n"
         "[MESSAGE_BOX02]\ntitle=not message 2\n[MESSAGE_BOX-1]\ntitle=b\n",
         [] {
             const auto boxes = readMessageBoxes();
             // The highest group with a proper number is MESSAGE_BOX2, so the count of 100000
             // shrinks to 3. The absent group 1 still takes an empty entry, which keeps message 2
             // at index 2; the names ending in 02 and -1 are not counted.
             ASSERT_EQ(boxes.size(), 3);
             EXPECT_EQ(boxes[0].title, "a");
             EXPECT_TRUE(boxes[1].title.isEmpty());
             EXPECT_TRUE(boxes[2].title.isEmpty());
             EXPECT_EQ(boxes[2].button, 0x400);
         }},
        {"bad forms", "[MAIN_CONFIG]\nwidth=wide\nfile_filter=a|b\n[DEBUG]\nenable=FALSE\n",
         [] {
             // A width that is present but no number gives 0, not the default 400; the absent
             // height does get its default 300.
             EXPECT_EQ(windowSize(), std::make_pair(0, 300));
             // A filter needs three parts, so the two of "a|b" give way to the default.
             EXPECT_EQ(readFileFilter().first(), "打开文件");
             EXPECT_FALSE(readDebugSettings().enable);
         }},
    };
    for (const FileRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one program folder, so the previous row's file must go first, or the row
        // without a file would read it.
        QFile::remove(programDir_.path() + "/config.ini");
        if (!row.text.isNull()) {
            write(programDir_.path(), row.text);
        }
        row.check();
    }
}

TEST_F(ToolConfigTest, PackageLimitsAreGenerousByDefaultAndNeverMissing) {
    const struct {
        const char* lines;
        // Both limits need 64 bits: 2 shifted left by 30 is 2147483648, one more than a 32-bit
        // signed int holds, hence the cast before the shift.
        qint64 bytes;
        qint64 entries;
    } rows[] = {
        {"", qint64(2) << 30, 10000},
        {"max_unpacked_bytes=4294967296\nmax_package_entries=20000\n", qint64(4) << 30, 20000},
        // A limit that is no number or below zero lets nothing through.
        {"max_unpacked_bytes=lots\nmax_package_entries=-1\n", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        // The row's lines follow the section header directly, so they belong to MAIN_CONFIG; the
        // first row leaves that section empty.
        write(programDir_.path(), QByteArray("[MAIN_CONFIG]\n") + row.lines);
        const PackageLimits limits = readPackageLimits();
        EXPECT_EQ(limits.maxUnpackedBytes, row.bytes);
        EXPECT_EQ(limits.maxEntries, row.entries);
    }
}

TEST_F(ToolConfigTest, TheShippedFileHasEveryMessageAndTheMakersIds) {
    // QFile::copy does not overwrite, which works here because each test gets a new, empty program
    // folder.
    QFile::copy(QUINTREL_SHIPPED_CONFIG, programDir_.path() + "/config.ini");
    const auto boxes = readMessageBoxes();
    // Stops the test on a wrong count, as index 11 is read below.
    ASSERT_EQ(boxes.size(), 50);
    for (const MessageBoxEntry& entry : boxes) {
        EXPECT_FALSE(entry.title.isEmpty());
        EXPECT_FALSE(entry.text.isEmpty());
        // The reader gives 0 for a button it cannot parse, so a nonzero value also shows that the
        // number was readable.
        EXPECT_NE(entry.button, 0);
    }
    EXPECT_EQ(boxes[11].button, 0x400400);
    // Every printer of the maker, as the client library and the stand-in printer know them.
    const auto pairs = usbPidVidPairs();
    // Equal counts together with the search below catch both a missing printer and a surplus one.
    EXPECT_EQ(pairs.size(), UsbIds::productIds().size());
    for (const QString& productId : UsbIds::productIds()) {
        EXPECT_TRUE(pairs.contains(qMakePair(UsbIds::kVendorId, productId))) << productId.toStdString();
    }
    EXPECT_EQ(readGroupValues("FIRMWARE").size(), 5);
    EXPECT_EQ(readGroupValues("IMAGE").size(), 5);
    EXPECT_EQ(readGroupValues("MODEL").size(), 3);
    EXPECT_EQ(readGroupValues("CONFIGFILE").size(), 2);
    EXPECT_EQ(readFileFilter().size(), 3);
    EXPECT_TRUE(readFileFilter().at(2).contains("*.tar.gz"));
    EXPECT_EQ(readPackageLimits().maxUnpackedBytes, PackageLimits::kDefaultUnpackedBytes);
    EXPECT_EQ(readPackageLimits().maxEntries, PackageLimits::kDefaultEntries);
}

TEST_F(ToolConfigTest, RemembersTheLastPackageInTheTemporaryFolder) {
    QTemporaryDir temp;
    const QByteArray previous = qgetenv("TMPDIR");
    // The variable is changed for the whole process. The guard below is declared after temp and so
    // runs before that folder is deleted.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    // Put back even when a check below ends the test early.
    const auto restore = qScopeGuard([&previous] {
        // A variable that was not set reads as null, one set to nothing as empty but not null;
        // this restores either state exactly.
        if (previous.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", previous);
        }
    });
    EXPECT_EQ(saveConfigPath(), temp.path() + "/SaveConfig.ini");
    EXPECT_TRUE(readSavedPackagePath().isEmpty());
    // The space and the Chinese characters check that the path survives the round trip through the
    // file.
    savePackagePath("/home/维护/fw 1.tar.gz");
    EXPECT_EQ(readSavedPackagePath(), "/home/维护/fw 1.tar.gz");
    QFile file(saveConfigPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // No codec: the INI escapes keep the file ASCII.
    const QByteArray text = file.readAll();
    EXPECT_TRUE(
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

// Each window is built after its file is written, and the second one shows that a later window
// follows the changed file.
TEST_F(ToolConfigTest, TheWindowTakesItsTabsFromTheProgramsFile) {
    write(programDir_.path(), "[TAB_NAME]\n1=固件升级\n2=b\n3=c\n4=about\n[DEBUG]\nenable=true\n");
    MainWindow window;
    auto* tabs = window.findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(tabs, nullptr);
    ASSERT_NE(window.aboutTab(), nullptr);
    // The tab reads 关于 although the file's fourth name is "about".
    EXPECT_EQ(tabs->tabText(tabs->indexOf(window.aboutTab())), "关于");
    EXPECT_EQ(window.windowTitle(), "Drusil系列 固件维护工具(DEBUG)");
    EXPECT_EQ(statusLabel->text(), "就绪");
    EXPECT_EQ(window.aboutTab()->findChild<QLabel*>("versionLabel")->text(), "1.3.0-1+0");

    // With only three tab names there is no about tab, and without the DEBUG section the title
    // loses its suffix.
    write(programDir_.path(), "[TAB_NAME]\n1=a\n2=b\n3=c\n");
    MainWindow fewer;
    EXPECT_EQ(fewer.aboutTab(), nullptr);
    EXPECT_EQ(fewer.windowTitle(), "Drusil系列 固件维护工具");
}

// Files under fixed names that another user can plant things at: SaveConfig.ini in the shared
// temporary folder and the debug result file. Nothing is read from or written through what was
// planted, and each refusal is logged.
class PlantedFileTest : public ToolConfigTest {
protected:
    // The base set-up runs first and its tear-down last, so the temporary folder is changed and
    // put back within the time the configuration folders are in force.
    void SetUp() override {
        ToolConfigTest::SetUp();
        previousTemp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(shared_.path()));
    }
    void TearDown() override {
        if (previousTemp_.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", previousTemp_);
        }
        // appendDebugResult works from this global, so a path left in it would reach later tests.
        debugSettings = DebugSettings{};
        ToolConfigTest::TearDown();
    }

    struct Plant {
        const char* name;
        // Puts the obstacle at the first path; the second is the file that a link leads to, which
        // the other kinds ignore.
        std::function<void(const QString& at, const QString& target)> make;
        // Whether the name holds what may not be written: else the file is this user's alone.
        bool refused;
    };
    // What another user could leave at a name; the target holds what must not change.
    static std::vector<Plant> plants() {
        // The dangling link leads to a name ending in "-made" that does not exist, so a write that
        // followed it would create that file and be noticed.
        std::vector<Plant> rows = {
            {"a link to a file", [](const QString& at, const QString& target) { QFile::link(target, at); },
             true},
            {"a dangling link",
             [](const QString& at, const QString& target) { QFile::link(target + "-made", at); }, true},
            {"a pipe",
             [](const QString& at, const QString&) { ::mkfifo(QFile::encodeName(at).constData(), 0666); },
             true},
        };
        // Giving a file to another user takes root, so this row is left out in other runs.
        if (::geteuid() == 0) {
            rows.push_back({"another user's file",
                            [](const QString& at, const QString&) {
                                writeBytes(at, kTargetBytes);
                                ::chown(QFile::encodeName(at).constData(), 65534, 65534);
                            },
                            true});
        }
        return rows;
    }
    // A failed assertion here returns from this helper alone; the calling test carries on with the
    // failure recorded.
    static void writeBytes(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that cannot be opened reads as empty, which differs from kTargetBytes, so a target
    // that has vanished fails the comparison too.
    static QByteArray readBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Makes the target afresh and plants at the name.
    QString plant(const Plant& row, const QString& at) {
        // Removing a link deletes the link and not what it leads to. The target is then rewritten,
        // so that damage in one row does not show up in the next.
        QFile::remove(at);
        QFile::remove(target() + "-made");
        writeBytes(target(), kTargetBytes);
        row.make(at, target());
        return at;
    }
    void expectUntouched(const QString& at) const {
        EXPECT_EQ(readBytes(target()), kTargetBytes);
        EXPECT_FALSE(QFileInfo::exists(target() + "-made"));
        const QFileInfo planted(at);
        // exists() follows links and is false for a dangling one, so the link itself is asked
        // about first.
        EXPECT_TRUE(planted.isSymLink() || planted.exists());
        // Only a plain file is read here: opening a pipe for reading would wait for a writer, and
        // a link's target was compared above.
        if (planted.isFile() && !planted.isSymLink()) {
            EXPECT_EQ(readBytes(at), kTargetBytes);
        }
    }
    QString target() const { return outside_.filePath("target"); }

    static constexpr const char* kTargetBytes = "[PACKAGE]\ndir=/planted\n";
    QByteArray previousTemp_;
    // shared_ plays the temporary folder that other users can write to, while outside_ holds the
    // link targets, so the listing of shared_ shows only what was planted or left behind.
    QTemporaryDir shared_;
    QTemporaryDir outside_;
};

TEST_F(PlantedFileTest, SaveConfigIsNeitherReadNorWrittenThroughWhatWasPlanted) {
    const QString at = saveConfigPath();
    ASSERT_EQ(at, shared_.filePath("SaveConfig.ini"));
    for (const Plant& row : plants()) {
        SCOPED_TRACE(row.name);
        plant(row, at);
        LogCapture log;
        // Reading comes before saving, so the empty result is due to the planted item and not to
        // anything the save did.
        EXPECT_TRUE(readSavedPackagePath().isEmpty());
        savePackagePath("/home/维护/fw.tar.gz");
        expectUntouched(at);
        // Reading and saving may each log a refusal, so the count is a minimum.
        EXPECT_GE(log.count({"SaveConfig.ini"}), 1) << log.lines().join("\n").toStdString();
        // No temporary file of the write is left beside it.
        EXPECT_EQ(QDir(shared_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{"SaveConfig.ini"});
    }
    // This user's own file is replaced, not written into: another name of it keeps its bytes.
    QFile::remove(at);
    writeBytes(at, "[OTHER]\nkey=kept\n");
    // Both names now lead to the same file. Writing into it would change both; after a replacement
    // the second name still has the old bytes, while the first has the new path and the kept key.
    ASSERT_EQ(
        ::link(QFile::encodeName(at).constData(), QFile::encodeName(outside_.filePath("second")).constData()),
        0);
    savePackagePath("/home/维护/fw.tar.gz");
    EXPECT_EQ(readSavedPackagePath(), "/home/维护/fw.tar.gz");
    EXPECT_TRUE(readBytes(at).contains("key=kept"));
    EXPECT_EQ(readBytes(outside_.filePath("second")), "[OTHER]\nkey=kept\n");
}

TEST_F(PlantedFileTest, TheDebugResultFileIsOnlyAppendedToWhenItIsThisUsersAlone) {
    const QJsonDocument reply(QJsonObject{{"factoryCmd", QJsonObject{{"result", 0}}}});
    const QString at = shared_.filePath("result_file");
    // The path comes from the global settings rather than from an argument, so it must be set
    // before the first append.
    debugSettings = DebugSettings{true, at};
    std::vector<Plant> rows = plants();
    // A second name could be another user's hard link to a file of ours.
    rows.push_back({"a hard link",
                    [](const QString& name, const QString& target) {
                        ::link(QFile::encodeName(target).constData(), QFile::encodeName(name).constData());
                    },
                    true});
    for (const Plant& row : rows) {
        SCOPED_TRACE(row.name);
        plant(row, at);
        LogCapture log;
        appendDebugResult(reply);
        expectUntouched(at);
        // Each row makes one append, so exactly one refusal is expected.
        EXPECT_EQ(log.count({"result_file"}), 1) << log.lines().join("\n").toStdString();
    }

    QFile::remove(at);
    // The first call has to create the file, the second to add to it; two records in the text show
    // that neither call erased the other's.
    appendDebugResult(reply);
    appendDebugResult(reply);
    const QString text = QString::fromUtf8(readBytes(at));
    EXPECT_EQ(text.count("\"factoryCmd\""), 2);
    // The pattern is anchored at the start, so it checks the first record: date, time with
    // milliseconds, then the JSON brace with no space between.
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\{").match(text).hasMatch());

    // A file that cannot be made is logged too.
    debugSettings.resultFile = shared_.filePath("missing/result_file");
    LogCapture log;
    appendDebugResult(reply);
    // The parent folder does not exist, so the open fails whoever runs the test, root included.
    EXPECT_EQ(log.count({"missing/result_file"}), 1);
}

} // namespace
