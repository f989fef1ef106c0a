// config.json's lock port, the firmware folder and the application font. The port cases hold for
// every program that takes the single-instance lock: they all read it through readPort.

#include "StartupSettings.h"
#include "SupportedModel.h"

#include "ScratchFiles.h"
#include <QFontDatabase>
#include <QGuiApplication>

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// and _data added, so these pairs must be renamed together.
class StartupSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void excludePort_data() {
        // port is what the readers return, with 0 for a value they do not accept; lockPort is the
        // port that is locked in the end.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("port");
        QTest::addColumn<quint16>("lockPort");
        QTest::newRow("set") << QByteArray(R"({"excludePort": 57200})") << 57200 << quint16(57200);
        QTest::newRow("lowest") << QByteArray(R"({"excludePort": 1})") << 1 << quint16(1);
        QTest::newRow("highest") << QByteArray(R"({"excludePort": 65535})") << 65535 << quint16(65535);
        // JSON does not tell whole numbers from fractions, so 57200.0 is the same value as 57200
        // and is taken, while 57200.5 below is refused rather than rounded.
        QTest::newRow("whole number written as a fraction")
            << QByteArray(R"({"excludePort": 57200.0})") << 57200 << quint16(57200);
        QTest::newRow("zero") << QByteArray(R"({"excludePort": 0})") << 0 << kDefaultLockPort;
        QTest::newRow("negative") << QByteArray(R"({"excludePort": -5})") << 0 << kDefaultLockPort;
        QTest::newRow("fraction") << QByteArray(R"({"excludePort": 57200.5})") << 0 << kDefaultLockPort;
        // Not its low 16 bits (57200 + 65536), which would lock another port than a program that
        // reads the value differently.
        QTest::newRow("above 65535") << QByteArray(R"({"excludePort": 122736})") << 0 << kDefaultLockPort;
        // Far beyond the range of int, where C++ leaves the conversion from double undefined; the
        // range has to be checked on the number as read.
        QTest::newRow("huge") << QByteArray(R"({"excludePort": 1e300})") << 0 << kDefaultLockPort;
        // Text and booleans are not converted, even where the text would make a good port.
        QTest::newRow("text") << QByteArray(R"({"excludePort": "57200"})") << 0 << kDefaultLockPort;
        QTest::newRow("true") << QByteArray(R"({"excludePort": true})") << 0 << kDefaultLockPort;
        QTest::newRow("missing") << QByteArray(R"({"models": []})") << 0 << kDefaultLockPort;
        QTest::newRow("top-level array")
            << QByteArray(R"([{"excludePort": 57200}])") << 0 << kDefaultLockPort;
        QTest::newRow("not JSON") << QByteArray("excludePort=57200") << 0 << kDefaultLockPort;
        QTest::newRow("empty file") << QByteArray() << 0 << kDefaultLockPort;
    }
    void excludePort() {
        QFETCH(QByteArray, json);
        QFETCH(int, port);
        QFETCH(quint16, lockPort);
        // The same bytes go in once directly and once through a file, so both ways must judge them
        // alike.
        QCOMPARE(excludePortFromJson(json), port);
        QCOMPARE(readPort(files_.write(json)), port);
        // Works the fallback out with the row's numbers: 57200 stays 57200, and 0 gives
        // kDefaultLockPort.
        QCOMPARE(port > 0 ? static_cast<quint16>(port) : kDefaultLockPort, lockPort);
    }

    void configFileBesideTheInstallation() {
        QCOMPARE(configFilePath(), QCoreApplication::applicationDirPath() + "/../data/config.json");
        // Run only where the build has no such file, as its content would otherwise decide the
        // results. ignoreMessage covers a single message and fails the test if it does not come,
        // so it is set again before each call.
        if (!QFile::exists(configFilePath())) {
            QTest::ignoreMessage(QtDebugMsg, "readPort: The config file config file not found!");
            QCOMPARE(readPort(), 0);
            QTest::ignoreMessage(QtDebugMsg, "readPort: The config file config file not found!");
            QCOMPARE(lockPort(), kDefaultLockPort);
        }
        QTest::ignoreMessage(QtDebugMsg, "readPort: The config file config file not found!");
        QCOMPARE(readPort(files_.path("none.json")), 0);
    }

    void firmwareFolder() {
        QCOMPARE(readUpdatePath(files_.write(R"({"updatePath": "/srv/firmware"})")),
                 QString("/srv/firmware"));
        QCOMPARE(readUpdatePath(files_.write(R"({"updatePath": 5})")), QString());
        QCOMPARE(readUpdatePath(files_.write("{")), QString());
        // This reader logs under another prefix than readPort, and the text must match exactly.
        QTest::ignoreMessage(QtDebugMsg, "initByConfigFile: The config file config file not found!");
        QCOMPARE(readUpdatePath(files_.path("none.json")), QString());
    }

    // The data folder is writable by the program group: every reader of config.json takes only a
    // regular file of a trusted owner within the bound, and otherwise goes on with its defaults and
    // a log line naming the file. (A pipe or a device there is the programs' own test.)
    void plantedConfigFile_data() {
        QTest::addColumn<QString>("plant");
        QTest::newRow("a link to a good file") << "link";
        QTest::newRow("a good file padded over 1 MiB") << "large";
        QTest::newRow("another user's good file") << "other user";
    }
    void plantedConfigFile() {
        QFETCH(QString, plant);
        // Holds a good value for each of the three readers, so a default in the result can only
        // come from the refusal of the file.
        const QByteArray good = R"({"excludePort": 57200, "updatePath": "/srv/firmware",
            "models": [{"vid": "3c1a", "pid": "0503", "model": "TX4460dn"}]})";
        const QString path = files_.path(QStringLiteral("planted-%1.json").arg(plant).replace(' ', '-'));
        if (plant == "link") {
            QVERIFY(QFile::link(files_.write(good), path));
        } else if (plant == "large") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Spaces after the closing brace are valid JSON. The file exceeds the bound by the
            // length of the good text, and its size is the only thing wrong with it.
            file.write(good + QByteArray(kConfigFileMaxBytes, ' '));
        } else {
            // Only root may give a file to another user.
            if (::geteuid() != 0) {
                QSKIP("another user's file needs root to make");
            }
            QVERIFY(QFile::copy(files_.write(good), path));
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            struct stat folder {};
            QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
            // The file would then share the group of its folder, and the case would no longer
            // stand for a file that is foreign to it.
            if (folder.st_gid == 65534) {
                QSKIP("the scratch folder is of the other user's group");
            }
        }
        // The path is escaped because its dots would otherwise match any character.
        const QRegularExpression logged("not read.*" + QRegularExpression::escape(path));
        // One warning for each of the three readers called below; a reader that stayed silent
        // would fail the test.
        for (int reader = 0; reader < 3; ++reader) {
            QTest::ignoreMessage(QtWarningMsg, logged);
        }
        // Taken before the call, since the list is shared by the whole program: a refused file
        // must leave it as it was, neither emptied nor extended.
        const int models = supportedModels().size();
        QCOMPARE(readPort(path), 0);
        QVERIFY(!readModels(path));
        QCOMPARE(supportedModels().size(), models);
        QCOMPARE(readUpdatePath(path), QString());
    }

    void applicationFontBesideTheProgram() {
        const QString font = QCoreApplication::applicationDirPath() + "/wqy-zenhei.ttf";
        const QFont before = QGuiApplication::font();
        // Without the file the font must stay the same. This has to come before the copy, as a
        // font once set for the application stays in place.
        if (!QFile::exists(font)) {
            loadAppFont();
            QCOMPARE(QGuiApplication::font(), before);
        }
        const QString system = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
        // copy does not overwrite, so a font file that is already there also leads to the skip and
        // is left alone.
        if (!QFile::exists(system) || !QFile::copy(system, font)) {
            QSKIP("the WenQuanYi font is not installed");
        }
        loadAppFont();
        // Removed before the checks, because a failing one returns at once and would leave the
        // copy behind for the next run.
        QFile::remove(font);
        QVERIFY(QGuiApplication::font().family().contains("WenQuanYi Zen Hei"));
        QCOMPARE(QGuiApplication::font().pointSize(), 11);
        QCOMPARE(QGuiApplication::font().weight(), int(QFont::Normal));
    }

private:
    ScratchFiles files_;
};

QTEST_MAIN(StartupSettingsTest)
#include "StartupSettingsTest.moc"
