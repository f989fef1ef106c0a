// The models of config.json into the supported model list.

#include "StartupSettings.h"
#include "SupportedModel.h"

#include "ScratchFiles.h"

#include <QtTest>

// Feeds small JSON files to readModels() and looks at what it adds to supportedModels(). That list
// is shared by the whole process and grows with every successful entry, so the slots note its size
// first and judge only what lies behind it. This keeps them independent of the order in which they
// run.
class ReadModelsTest : public QObject {
    Q_OBJECT

private slots:
    // An entry without a name would be found in every make-and-model text, so that any queue would
    // count as a supported printer: it is left out, with a log line.
    void everyNamedElementBecomesOneEntry() {
        const int before = supportedModels().size();
        // The three are the bare 7, the object without "model" and the one whose "model" is empty.
        // An announced message that never comes fails the test, so each of them must log its own
        // line.
        for (int nameless = 0; nameless < 3; ++nameless) {
            QTest::ignoreMessage(
                QtDebugMsg, QRegularExpression("readModels.*readConfig: a model without a name is left out"));
        }
        QVERIFY(readModels(files_.write(R"({"models": [
            {"vid": "3c1a", "pid": "0501", "model": "TX8150dn", "supportToner": true},
            {"vid": 15386, "pid": "0502", "model": "TX4150dn", "supportToner": "true", "extra": 1},
            7,
            {"vid": "3c1a", "pid": "0504", "supportToner": true},
            {"vid": "3c1a", "pid": "0505", "model": ""}
        ]})")));
        // Skips whatever earlier slots added; of the five elements only the first two have a name.
        const QList<SupportedModel> models = supportedModels().mid(before);
        QCOMPARE(models.size(), 2);
        QCOMPARE(models[0].vid(), QString("3c1a"));
        QCOMPARE(models[0].pid(), QString("0501"));
        QCOMPARE(models[0].model(), QString("TX8150dn"));
        QVERIFY(models[0].supportToner());
        QCOMPARE(models[1].vid(), QString()); // a number is no text
        QCOMPARE(models[1].model(), QString("TX4150dn"));
        QVERIFY(!models[1].supportToner()); // a text is no bool
    }

    // Nothing removes duplicates: reading one file twice leaves two equal entries, at before and
    // before + 1.
    void readingTwiceListsTwice() {
        const QString path = files_.write(R"({"models": [{"vid": "3c1a", "pid": "0503", "model": "X"}]})");
        const int before = supportedModels().size();
        QVERIFY(readModels(path));
        QVERIFY(readModels(path));
        QCOMPARE(supportedModels().size(), before + 2);
        QCOMPARE(supportedModels().at(before), supportedModels().at(before + 1));
    }

    // None of these rows makes readModels() return false, not even the text that breaks off inside
    // the array; they only add no entry. Just that broken text is logged.
    void filesWithoutModels_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("logsError");
        QTest::newRow("not JSON") << QByteArray("{\"models\": [") << true;
        // The inner "models" is not searched for, since the top level must be an object.
        QTest::newRow("top-level array") << QByteArray(R"([{"models": []}])") << false;
        QTest::newRow("models not an array") << QByteArray(R"({"models": {"vid": "3c1a"}})") << false;
        QTest::newRow("no models") << QByteArray(R"({"excludePort": 57200})") << false;
    }
    void filesWithoutModels() {
        QFETCH(QByteArray, json);
        QFETCH(bool, logsError);
        // Announced only for the row that logs, because a message that is expected but missing
        // would fail the other rows.
        if (logsError) {
            QTest::ignoreMessage(QtDebugMsg,
                                 QRegularExpression("readModels.*readConfig: The config file error!"));
        }
        const int before = supportedModels().size();
        QVERIFY(readModels(files_.write(json)));
        QCOMPARE(supportedModels().size(), before);
    }

    // path() only builds a name and writes nothing, so the file does not exist. This is the one
    // case here where readModels() returns false.
    void missingFile() {
        QTest::ignoreMessage(
            QtDebugMsg, QRegularExpression("readModels.*readConfig: The config file config file not found!"));
        QVERIFY(!readModels(files_.path("none.json")));
    }

    void shippedFileListsTheMakersModels() {
        const int before = supportedModels().size();
        QVERIFY(readModels(SHIPPED_CONFIG));
        const QList<SupportedModel> models = supportedModels().mid(before);
        QVERIFY(!models.isEmpty());
        QStringList names;
        for (const SupportedModel& model : models) {
            QCOMPARE(model.vid(), QString("3c1a"));
            names << model.model();
        }
        QVERIFY(names.contains("TX8150dn"));
        QVERIFY(names.contains("TX4150dn"));
    }

private:
    // One object serves all slots; its counter gives each written file a new name, so no slot
    // overwrites another's.
    ScratchFiles files_;
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ReadModelsTest)
#include "ReadModelsTest.moc"
