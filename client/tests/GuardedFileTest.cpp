// What a program takes from a file at a fixed name in a folder others can write to: a planted pipe,
// device, link, folder, huge file or another user's file is refused at once with a log line.

#include "GuardedFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both sides of this limit are tested: 4096 bytes must be read, 4097 refused.
constexpr qint64 kBound = 4096;
constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534; // nogroup

// What planted() puts at the name before the read. The last two differ just in the file's group,
// which is what tells the two trust levels apart.
enum class Plant {
    Missing,
    Own,
    Pipe,
    LinkToZero,
    LinkToFile,
    Folder,
    OverBound,
    OtherUser,
    OtherUserFolderGroup
};

} // namespace

// QFETCH passes the columns through Qt's metatypes, so both enums must be declared. The macro has
// to stand at global scope, which is why the unnamed namespace is closed around it.
Q_DECLARE_METATYPE(Plant)
Q_DECLARE_METATYPE(qv::FileTrust)

namespace {

// A Qt message handler is a plain function without a context argument, so the list it fills has to
// be reachable without an object.
QStringList& warnings() {
    static QStringList list;
    return list;
}

void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) {
        warnings() << message;
    }
}

} // namespace

// Each row of planted() puts one thing at the name in a fresh folder, reads once, and checks the
// result, the bytes and the log together.
class GuardedFileTest : public QObject {
    Q_OBJECT

private slots:
    // Eight plants under two trusts, plus two rows, make 18. A missing file is the one case that
    // is neither read nor logged: absence is ordinary, while a refusal must leave a trace.
    void planted_data() {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<qv::FileTrust>("trust");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("logged");
        for (const auto trust : {qv::FileTrust::OwnFile, qv::FileTrust::FolderGroup}) {
            const char* t = trust == qv::FileTrust::OwnFile ? "own" : "group";
            QTest::addRow("%s: nothing at the name", t) << Plant::Missing << trust << false << false;
            QTest::addRow("%s: this user's file", t) << Plant::Own << trust << true << false;
            QTest::addRow("%s: a named pipe", t) << Plant::Pipe << trust << false << true;
            QTest::addRow("%s: a link to /dev/zero", t) << Plant::LinkToZero << trust << false << true;
            QTest::addRow("%s: a link to a regular file", t) << Plant::LinkToFile << trust << false << true;
            QTest::addRow("%s: a folder", t) << Plant::Folder << trust << false << true;
            QTest::addRow("%s: over the bound", t) << Plant::OverBound << trust << false << true;
            QTest::addRow("%s: another user's file", t) << Plant::OtherUser << trust << false << true;
        }
        // Here the outcome depends on the trust, so these rows stand outside the loop: the same
        // file is refused as OwnFile and read as FolderGroup.
        QTest::addRow("own: another user's file of the folder's group")
            << Plant::OtherUserFolderGroup << qv::FileTrust::OwnFile << false << true;
        QTest::addRow("group: another user's file of the folder's group")
            << Plant::OtherUserFolderGroup << qv::FileTrust::FolderGroup << true << false;
    }

    void planted() {
        QFETCH(Plant, plant);
        QFETCH(qv::FileTrust, trust);
        QFETCH(bool, read);
        QFETCH(bool, logged);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.json"));
        const QByteArray name = QFile::encodeName(path);
        const QByteArray content("{\"excludePort\": 57200}");
        // The file closes when the lambda returns, so the bytes are on disk before the read under
        // test.
        auto writeFile = [&](const QString& at, const QByteArray& bytes) {
            QFile file(at);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        };
        switch (plant) {
        case Plant::Missing:
            break;
        case Plant::Own:
            writeFile(path, content);
            break;
        case Plant::Pipe:
            // Nobody writes to this pipe, so a plain blocking open for reading would hang the test
            // instead of failing it.
            QCOMPARE(::mkfifo(name.constData(), 0666), 0);
            break;
        case Plant::LinkToZero:
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        case Plant::LinkToFile:
            // The target holds the good content, so a reader that followed the link would succeed
            // and fail the row.
            writeFile(dir.filePath(QStringLiteral("elsewhere")), content);
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("elsewhere")), path));
            break;
        case Plant::Folder:
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("config.json")));
            break;
        case Plant::OverBound:
            // One byte over, the smallest size that must be refused.
            writeFile(path, QByteArray(kBound + 1, ' '));
            break;
        case Plant::OtherUser:
        case Plant::OtherUserFolderGroup: {
            // Giving a file to another user takes root; without it just the current row is skipped
            // and the others still run.
            if (::geteuid() != 0) {
                QSKIP("another user's file needs root to make");
            }
            writeFile(path, content);
            struct stat folder {};
            QCOMPARE(::stat(QFile::encodeName(dir.path()).constData(), &folder), 0);
            // The folder's group depends on where and by whom it was made, so it is looked up
            // rather than assumed.
            const gid_t group = plant == Plant::OtherUser ? kOtherGroup : folder.st_gid;
            // With equal groups this plant would be the same as OtherUserFolderGroup, which
            // FolderGroup trust reads, and the expected refusal would be wrong.
            if (plant == Plant::OtherUser && folder.st_gid == kOtherGroup) {
                QSKIP("the scratch folder is of the other group");
            }
            QCOMPARE(::chown(name.constData(), kOtherUser, group), 0);
            break;
        }
        }

        // Filled beforehand so that the comparison below proves a refused or missing file leaves
        // the buffer empty, not merely untouched.
        QByteArray bytes("left over");
        warnings().clear();
        // The handler is in place for this one call and put back before any check, since a failing
        // check returns early and would leave it installed.
        const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
        const bool result = qv::readGuardedFile(path, kBound, trust, bytes);
        qInstallMessageHandler(previous);
        QCOMPARE(result, read);
        QCOMPARE(bytes, read ? content : QByteArray());
        if (logged) {
            // Exactly one line, naming the path; the count is checked first because first() needs
            // a non-empty list.
            QCOMPARE(warnings().size(), 1);
            QVERIFY2(warnings().first().contains(path), qPrintable(warnings().first()));
        } else {
            QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join('\n')));
        }
    }

    // A file exactly at the bound is read whole.
    void aFileAtTheBoundIsRead() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("PrinterIP.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(kBound, 'x'));
        // Closing flushes Qt's write buffer; otherwise the read could find fewer than 4096 bytes.
        file.close();
        QByteArray bytes;
        QVERIFY(qv::readGuardedFile(path, kBound, qv::FileTrust::FolderGroup, bytes));
        QCOMPARE(bytes.size(), int(kBound));
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(GuardedFileTest)
#include "GuardedFileTest.moc"
