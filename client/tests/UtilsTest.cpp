// The shared helpers: versions, hexadecimal texts, times in a fixed time zone, display texts,
// accounts, the user name and the working folders.

#include "Utils.h"
#include "UsbIds.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

// Qt Test runs the private slots in the order they are declared, with initTestCase() first, and a
// slot whose name ends in _data supplies the rows for the slot it is named after. The environment
// set up at the start holds for all of them. Slots that change TZ or TMPDIR therefore set it back,
// because the time zone and the folders are read from the environment while the helpers run.
class UtilsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Eight hours ahead of UTC all year round, read by the C library and Qt alike.
        qputenv("TZ", "Asia/Shanghai");
        // The C library reads a changed TZ for certain only after this call.
        tzset();
        QVERIFY(home_.isValid());
        // The data and temporary folders are moved under the test's own folder, so nothing is
        // written among the user's files and the expected paths are known.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath("data")));
        qputenv("TMPDIR", QFile::encodeName(home_.filePath("tmp")));
        // Only the temporary folder is made here. The data folder is left for appDataDir() to
        // create, which workingFolders() checks.
        QVERIFY(QDir().mkpath(home_.filePath("tmp")));
    }

    void versionComparison_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<bool>("lower");
        QTest::newRow("newer major") << "2.0.5"
                                     << "1.9.0" << false;
        QTest::newRow("older major") << "1.9.9"
                                     << "2.0.0" << true;
        // The major number decides first: 3 is above 2, so it does not matter that minor 1 is
        // below 4.
        QTest::newRow("newer minor") << "3.1.0"
                                     << "2.4.0" << false;
        QTest::newRow("equal") << "2.4.0"
                               << "2.4.0" << false;
        QTest::newRow("older patch") << "2.4.0"
                                     << "2.4.1" << true;
        // Compared as texts, "2.10.0" would sort before "2.9.0"; as numbers, 10 is above 9.
        QTest::newRow("numbers, not texts") << "2.10.0"
                                            << "2.9.0" << false;
        // Both versions need exactly three parts, otherwise the answer is false. Filling up "2.4"
        // to 2.4.0 would make it lower than 2.4.1, and the next two rows would turn true as well
        // if the parts present were compared.
        QTest::newRow("two parts") << "2.4"
                                   << "2.4.1" << false;
        QTest::newRow("four parts") << "2.4.0.1"
                                    << "2.5.0" << false;
        QTest::newRow("minimum of two parts") << "1.0.0"
                                              << "2.4" << false;
        // The x is read as 0, and 0 is below 1, so this version still has three parts and is
        // compared.
        QTest::newRow("part that is no number counts 0") << "2.x.0"
                                                         << "2.1.0" << true;
        QTest::newRow("empty") << ""
                               << "2.0.0" << false;
    }
    void versionComparison() {
        QFETCH(QString, version);
        QFETCH(QString, minimum);
        QFETCH(bool, lower);
        QCOMPARE(VersionUtil().isLower(version, minimum), lower);
    }

    void versionInText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("version");
        QTest::newRow("server text") << "server-2.4.0-1"
                                     << "2.4.0";
        // A version counts only when a dash stands before it, and the last such one is taken.
        // "2.4.0" alone therefore gives nothing, and neither does "server-2.4", which lacks a
        // third part.
        QTest::newRow("the last of two") << "abc-1.2.3-4.5.6"
                                         << "4.5.6";
        QTest::newRow("firmware suffix") << "fw-2.8.0-1"
                                         << "2.8.0";
        QTest::newRow("no dash") << "2.4.0"
                                 << "";
        QTest::newRow("two parts only") << "server-2.4"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void versionInText() {
        QFETCH(QString, text);
        QFETCH(QString, version);
        QCOMPARE(VersionUtil().extractVersion(text), version);
    }

    void versionGateOfATextWithoutVersionNeverBlocks() {
        // No version is found in this text, so an empty one is compared, and that is never lower.
        // A device whose text cannot be read this way passes the check even against 9.9.9.
        QVERIFY(!VersionUtil().isVersionLower("QMV firmware", "9.9.9"));
        QVERIFY(VersionUtil().isVersionLower("server-1.9.9-1", "2.0.0"));
        // The minimum itself is enough: 2.4.0 is not lower than 2.4.0.
        QVERIFY(!VersionUtil().isVersionLower("server-2.4.0-1", "2.4.0"));
    }

    void hexTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("logsOne");
        QTest::newRow("canonical") << "0a ff 3c" << QByteArray("\x0a\xff\x3c", 3) << false;
        QTest::newRow("extra blanks") << "  0a   ff\t3c \n" << QByteArray("\x0a\xff\x3c", 3) << false;
        QTest::newRow("upper case") << "0A FF 3C" << QByteArray("\x0a\xff\x3c", 3) << false;
        // 0x1ff is 511, and a byte keeps only the low eight bits, 0xff.
        QTest::newRow("three digits keep the low byte") << "1ff" << QByteArray("\xff", 1) << false;
        // The bad part is left out and logged, and the parts around it are still converted, so the
        // result can be shorter than the text suggests.
        QTest::newRow("a bad part is skipped") << "0a zz 3c" << QByteArray("\x0a\x3c", 2) << true;
        QTest::newRow("empty") << "" << QByteArray() << false;
        QTest::newRow("blanks only") << "   " << QByteArray() << false;
    }
    void hexTexts() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, logsOne);
        if (logsOne) {
            // This has to come before the call that logs. It does more than silence the message:
            // Qt Test fails the row if the expected message never arrives.
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("invalid hex string: .*zz"));
        }
        QCOMPARE(hexStringToBytes(text), bytes);
    }

    void hexTextRoundTrip() {
        QCOMPARE(toHexString(QByteArray("\x0a\xff\x3c", 3)), QString("0a ff 3c"));
        QCOMPARE(toHexString(QByteArray("\x7f", 1)), QString("7f"));
        QCOMPARE(toHexString(QByteArray()), QString());
        // All 256 values include the zero byte, which must not end the text early, and the bytes
        // from 0x80 up, which are negative where char is signed.
        QByteArray all;
        for (int i = 0; i < 256; ++i) {
            all.append(static_cast<char>(i));
        }
        // Each byte takes two digits, with a blank between neighbours but none at the end: 256 * 3
        // - 1 = 767.
        QCOMPARE(toHexString(all).size(), 256 * 3 - 1);
        QCOMPARE(hexStringToBytes(toHexString(all)), all);
    }

    void utcTimesInTheLocalZone_data() {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("local");
        QTest::newRow("midnight") << "2026-03-01 00:00:00"
                                  << "2026-03-01 08:00:00";
        // 20:30:15 plus eight hours is 04:30:15 on the following day, which here also carries the
        // month and the year over.
        QTest::newRow("next day") << "2026-12-31 20:30:15"
                                  << "2027-01-01 04:30:15";
        QTest::newRow("leap day") << "2028-02-28 16:00:00"
                                  << "2028-02-29 00:00:00";
        QTest::newRow("not a time") << "yesterday"
                                    << "";
        // The text must have the full form with seconds. Anything else gives an empty text, not a
        // guessed time.
        QTest::newRow("no seconds") << "2026-03-01 00:00"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void utcTimesInTheLocalZone() {
        QFETCH(QString, utc);
        QFETCH(QString, local);
        QCOMPARE(utcToLocalTime(utc), local);
    }

    // Daylight saving of Europe/Berlin in 2024: from 01:00 UTC on 31 March, until 01:00 UTC on
    // 27 October. UTC times whose digits fall in the local clock's gap or overlap still convert.
    void utcTimesAcrossDaylightSaving_data() {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("local");
        QTest::newRow("before spring forward") << "2024-03-31 00:30:00"
                                               << "2024-03-31 01:30:00";
        // Local clocks jump from 02:00 to 03:00 that night, so 02:30 does not exist in Berlin.
        // Read as UTC it is a valid time, and two hours of summer time make it 04:30. Reading the
        // digits as local time first would go wrong here.
        QTest::newRow("digits in the local gap") << "2024-03-31 02:30:00"
                                                 << "2024-03-31 04:30:00";
        // This row and the next give the same local text from different UTC times: 00:30 plus two
        // hours and 01:30 plus one hour are both 02:30.
        QTest::newRow("summer time, first pass of 02:30") << "2024-10-27 00:30:00"
                                                          << "2024-10-27 02:30:00";
        QTest::newRow("winter time, second pass of 02:30") << "2024-10-27 01:30:00"
                                                           << "2024-10-27 02:30:00";
    }
    void utcTimesAcrossDaylightSaving() {
        QFETCH(QString, utc);
        QFETCH(QString, local);
        // The destructor puts the zone back even when QCOMPARE fails, since a failing QCOMPARE
        // returns from the slot at once. Without that, later rows and slots would run in Berlin
        // time.
        struct Zone {
            Zone() {
                qputenv("TZ", "Europe/Berlin");
                tzset();
            }
            ~Zone() {
                qputenv("TZ", "Asia/Shanghai");
                tzset();
            }
        } berlin;
        QCOMPARE(utcToLocalTime(utc), local);
    }

    void ipOctets_data() {
        QTest::addColumn<QString>("octet");
        QTest::addColumn<QString>("shown");
        // Values above 255 are cut down to 255. Other results fill three places, with a single
        // digit in the middle and two digits followed by a blank.
        QTest::newRow("above 255") << "300"
                                   << "255";
        QTest::newRow("one digit") << "7"
                                   << " 7 ";
        QTest::newRow("two digits") << "12"
                                    << "12 ";
        QTest::newRow("three digits") << "192"
                                      << "192";
        // The value 12 is in range, so only the length is cut: the last three characters remain,
        // leading zero included.
        QTest::newRow("leading zeros") << "0012"
                                       << "012";
        QTest::newRow("empty") << ""
                               << "";
    }
    void ipOctets() {
        QFETCH(QString, octet);
        QFETCH(QString, shown);
        QCOMPARE(formatIpOctet(octet), shown);
    }

    void jsonArrays() {
        QCOMPARE(toJsonArrayString({}), std::string("[]"));
        QCOMPARE(toJsonArrayString({"mac", "model"}), std::string(R"(["mac","model"])"));
        QCOMPARE(toJsonArrayString({"a\"b", nullptr, "型号"}), std::string("[\"a\\\"b\",\"\",\"型号\"]"));
    }

    void gbkTexts() {
        // "打印机" in GBK.
        QCOMPARE(gbkToUtf8("\xb4\xf2\xd3\xa1\xbb\xfa"), QString("打印机"));
        QCOMPARE(gbkToUtf8("plain"), QString("plain"));
        QCOMPARE(gbkToUtf8(nullptr), QString());
    }

    void builtInAccountsComeFromTheSharedSettings() {
        const auto& accounts = builtInAccounts();
        QCOMPARE(accounts.size(), 6);
        // This account's value is its own name, unlike the five below, whose values are
        // identifiers. An unknown name gives an empty text.
        QCOMPARE(accounts.value("defaultUser"), QString("defaultUser"));
        QCOMPARE(accounts.value("somebody"), QString());
        QSet<QString> identifiers;
        for (const char* name : {"root", "secadm", "auditadm", "logger", "tester"}) {
            const QString identifier = accounts.value(name);
            QVERIFY2(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                         .match(identifier)
                         .hasMatch(),
                     qPrintable(name));
            identifiers.insert(identifier);
        }
        // A set drops repeats, so a size of 5 proves that no two of these accounts share an
        // identifier.
        QCOMPARE(identifiers.size(), 5);
    }

    void currentUserIsTheRealUser() {
        QProcess id;
        id.start("id", {"-un"});
        QVERIFY(id.waitForFinished(10000));
        // The id program prints the name with a line end, which trimmed() removes before the
        // comparison.
        QCOMPARE(currentUserName(), QString::fromLocal8Bit(id.readAllStandardOutput()).trimmed());
    }

    void productIds() {
        QCOMPARE(UsbIds::productIds().size(), 11);
        for (const QString& id : UsbIds::productIds()) {
            QVERIFY(isSupportedProductId(id));
        }
        // A known id with one more character is refused, so the whole id has to match and not just
        // its beginning.
        QVERIFY(!isSupportedProductId(UsbIds::productIds().first().toUpper() + "0"));
        QVERIFY(!isSupportedProductId("050A"));
        QVERIFY(!isSupportedProductId(""));
        QCOMPARE(checkFileType("/etc/passwd"), 0);
    }

    void workingFolders() {
        // Asking for the path also creates the folder, as the isDir() check below shows. Folder
        // paths end in a slash, so callers can append a file name directly.
        const QString data = appDataDir();
        QVERIFY(data.endsWith("/Ozmira/Marlowen/"));
        QVERIFY(data.startsWith(home_.filePath("data")));
        QVERIFY(QFileInfo(data).isDir());
        QCOMPARE(databaseDir(), data + "database/");
        QCOMPARE(configDir(), data + "config/");
        QCOMPARE(logDir(), data + "log/");
        QVERIFY(QFileInfo(logDir()).isDir());
        QCOMPARE(strategyDbPath("site"), data + "database/site/strategy.db");
        QCOMPARE(toolLockFilePath(), home_.filePath("tmp") + "/toolLockFile");
        QCOMPARE(agentLockFilePath(), home_.filePath("tmp") + "/agentLockFile");
        // The lock file helpers only build a path; asking for it does not create the file.
        QVERIFY(!QFileInfo::exists(toolLockFilePath()));
    }

    void spoolFolderIsSharedLikeTheTemporaryFolder() {
        const QString spool = spoolDir();
        QCOMPARE(spool, home_.filePath("tmp") + "/ozmira/spool/");
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(spool).constData(), &info), 0);
        // The mask drops the file type bits that st_mode also carries. 01777 lets every user write
        // in the folder, while the sticky bit keeps users from deleting each other's files. The
        // usual umask would take write permission away from a plainly created folder, so the mode
        // must be set in a way the umask does not cut.
        QCOMPARE(info.st_mode & 07777, static_cast<mode_t>(01777));
        // A folder that exists already keeps its permissions.
        QVERIFY(QFile::setPermissions(spool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(spoolDir(), spool);
        QCOMPARE(::stat(QFile::encodeName(spool).constData(), &info), 0);
        // The second call finds the folder at 0700 and must leave it so; the open mode is given
        // only on creation.
        QCOMPARE(info.st_mode & 07777, static_cast<mode_t>(0700));
    }

    void folderThatCannotBeMadeGivesEmpty() {
        // A file where the folder's parent should be.
        QFile blocker(home_.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The temporary folder is now a plain file, so no folder can be made beneath it, and
        // spoolDir() reports this with an empty text and not with a path that does not exist.
        qputenv("TMPDIR", QFile::encodeName(home_.filePath("blocked")));
        QCOMPARE(spoolDir(), QString());
        qputenv("TMPDIR", QFile::encodeName(home_.filePath("tmp")));
    }

private:
    // The folder and everything the tests put in it are removed when this object is destroyed.
    QTemporaryDir home_;
};

// This main creates a QCoreApplication without a GUI, so the tests run on machines that have no
// display.
QTEST_GUILESS_MAIN(UtilsTest)
#include "UtilsTest.moc"
