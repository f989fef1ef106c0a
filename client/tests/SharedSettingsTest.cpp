// The values every program shares: defaults, what a site's settings file changes and what it
// cannot.

#include "SharedSettings.h"
#include "BuiltInKey.h"
#include "Utils.h"

#include "ScratchFiles.h"

#include <QtTest>

namespace {

// Checks which values SharedSettings takes from a settings file and when it stays with its
// defaults. Most slots build their own object from a scratch file and compare it with literals or
// with an object built from an empty path. Only processSettingsComeFromTheNamedFile() asks for the
// process-wide instance(), and it sets the environment variable before doing so. The default key
// text is derived from the built-in key bytes, so the comparison follows a change of that key.
const QString kDefaultKeyText = toHexString(QByteArray(reinterpret_cast<const char*>(qv::kBuiltInKey.data()),
                                                       static_cast<int>(qv::kBuiltInKey.size())));

} // namespace

class SharedSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void defaultsWithoutAFile() {
        // The name is never written to, so this also shows that a missing file is no obstacle.
        const SharedSettings settings(files_.path("missing.conf"));
        QCOMPARE(settings.builtInKeyText(), kDefaultKeyText);
        // 16 bytes give 32 digits and 15 separating spaces, 47 characters together.
        QCOMPARE(settings.builtInKeyText().size(), 47);
        QCOMPARE(hexStringToBytes(settings.builtInKeyText()).size(), 16);
        QCOMPARE(settings.databasePassword(), QString("tovreq"));
        // The stand-ins printer-sim's default accounts accept.
        QCOMPARE(settings.accountIdentifier("root"), QString("00000000-0000-4000-8000-000000000001"));
        QCOMPARE(settings.accountIdentifier("tester"), QString("00000000-0000-4000-8000-000000000005"));
        // This account's identifier is its own name, not a UUID; an unknown account such as guest
        // gets an empty text.
        QCOMPARE(settings.accountIdentifier("defaultUser"), QString("defaultUser"));
        QCOMPARE(settings.accountIdentifier("guest"), QString());
        QCOMPARE(settings.accounts().size(), 6);
    }

    // Both rows spell the same 16 bytes; whichever form the file uses, the key text comes back as
    // lower-case pairs with spaces.
    void siteValuesReplaceTheDefaults_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expectedKeyText");
        QTest::newRow("pairs") << "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"
                               << "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
        QTest::newRow("32 digits, upper case") << "00112233445566778899AABBCCDDEEFF"
                                               << "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
    }
    void siteValuesReplaceTheDefaults() {
        QFETCH(QString, key);
        QFETCH(QString, expectedKeyText);
        const QString content = "[General]\nbuiltin_key=" + key +
                                "\ndatabase_password=site-secret\n"
                                "[accounts]\nsecadm=0f0e0d0c-0b0a-4908-8706-050403020100\n";
        const QString path = files_.write(content.toUtf8());
        const SharedSettings settings(path);
        QCOMPARE(settings.builtInKeyText(), expectedKeyText);
        QCOMPARE(settings.databasePassword(), QString("site-secret"));
        QCOMPARE(settings.accountIdentifier("secadm"), QString("0f0e0d0c-0b0a-4908-8706-050403020100"));
        // Accounts are replaced one by one: naming secadm leaves root at its default.
        QCOMPARE(settings.accountIdentifier("root"), QString("00000000-0000-4000-8000-000000000001"));
    }

    void unusableValuesKeepTheDefaults_data() {
        QTest::addColumn<QString>("content");
        QTest::newRow("key too short") << "builtin_key=00 11 22\n";
        // 34 digits make 17 bytes, one more than the key has.
        QTest::newRow("key too long") << "builtin_key=00112233445566778899aabbccddeeff00\n";
        QTest::newRow("key not hexadecimal")
            << "builtin_key=zz 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n";
        QTest::newRow("empty password") << "database_password=\n";
        QTest::newRow("identifier not a UUID") << "[accounts]\nroot=letmein\n";
        // Unlike the key, an identifier is not accepted in upper case.
        QTest::newRow("identifier in upper case")
            << "[accounts]\nroot=0F0E0D0C-0B0A-4908-8706-050403020100\n";
        // The value itself is well formed; it is refused because of the account it is meant for.
        QTest::newRow("defaultUser is fixed")
            << "[accounts]\ndefaultUser=0f0e0d0c-0b0a-4908-8706-050403020100\n";
        QTest::newRow("no such account") << "[accounts]\nguest=0f0e0d0c-0b0a-4908-8706-050403020100\n";
    }
    void unusableValuesKeepTheDefaults() {
        QFETCH(QString, content);
        // Each row has to produce such a warning, or the test fails: a value must not be dropped
        // silently.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^client settings: .*ignored$"));
        const SharedSettings settings(files_.write(content.toUtf8()));
        // Braces are needed: with QString() this line would declare a function.
        const SharedSettings defaults(QString{});
        QCOMPARE(settings.builtInKeyText(), defaults.builtInKeyText());
        QCOMPARE(settings.databasePassword(), defaults.databasePassword());
        // Comparing the whole collection also catches an account that was added, as the guest row
        // would do.
        QCOMPARE(settings.accounts(), defaults.accounts());
    }

    void shippedExampleChangesNothing() {
        // Read without a single complaint: its notes are comments to the settings reader too.
        static int warnings = 0;
        // A message handler is a plain function pointer, so the lambda can capture nothing and the
        // counter has to be static.
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
                warnings += type == QtWarningMsg;
            });
        const SharedSettings example(CLIENT_CONF_EXAMPLE);
        // Put back before the first check, because a failing QCOMPARE leaves the slot at once and
        // the counting handler would stay installed, swallowing all later messages.
        qInstallMessageHandler(previous);
        QCOMPARE(warnings, 0);
        const SharedSettings defaults(QString{});
        QCOMPARE(example.builtInKeyText(), defaults.builtInKeyText());
        QCOMPARE(example.databasePassword(), defaults.databasePassword());
        QCOMPARE(example.accounts(), defaults.accounts());
    }

    void processSettingsComeFromTheNamedFile() {
        // A key without a section header counts like one under [General].
        const QString path = files_.write("database_password=from-environment\n");
        qputenv("QV_CLIENT_CONF", QFile::encodeName(path));
        QCOMPARE(SharedSettings::defaultPath(), path);
        QCOMPARE(SharedSettings::instance().databasePassword(), QString("from-environment"));
        qunsetenv("QV_CLIENT_CONF");
        // defaultPath() looks at the variable on each call, so it falls back as soon as the
        // variable is gone.
        QVERIFY(SharedSettings::defaultPath().endsWith("/qvprint/client.conf"));
    }

    // Texts compare from the left, so the format must run from year to second with leading zeros.
    // Here the month decides, "09" before "10", although day and time are larger in the earlier
    // text; an unpadded "9" would sort after "10".
    void timestampsOrderAsTexts() {
        const QString format = SharedSettings::timestampFormat();
        const QString earlier = QDateTime(QDate(2026, 9, 30), QTime(23, 59, 59)).toString(format);
        const QString later = QDateTime(QDate(2026, 10, 1), QTime(0, 0, 0)).toString(format);
        QCOMPARE(earlier, QString("2026-09-30 23:59:59"));
        QVERIFY(earlier < later);
    }

private:
    ScratchFiles files_;
};

QTEST_GUILESS_MAIN(SharedSettingsTest)
#include "SharedSettingsTest.moc"
