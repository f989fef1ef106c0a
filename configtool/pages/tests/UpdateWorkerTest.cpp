// The firmware upgrade worker against printer-sim: the blocks, the job identifier the printer
// chains, and the one signal each failure ends with.

#include "PageTestSupport.h"

#include "LoginContext.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "UpdateWorker.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// What one upload reported.
struct Outcome {
    // Stays -1 when the worker never announced a block count, which tells that case from any
    // announced number.
    int count = -1;
    QList<int> progress;
    QList<int> failures;
    int locked = 0;
    int finished = 0;
};

// Runs one upload to its end and gathers its signals. The spies are attached before start() so
// that no early signal is missed, and they are read only after wait(), when the worker no longer
// adds to them.
Outcome upload(const QString& path) {
    UpdateWorker worker;
    worker.setJobID(QStringLiteral("127.0.0.1"));
    worker.setFilePath(path);
    worker.setType(0);
    QSignalSpy count(&worker, &UpdateWorker::fileMesageNum);
    QSignalSpy progress(&worker, &UpdateWorker::curfileMesageNum);
    QSignalSpy failed(&worker, &UpdateWorker::jobFailed);
    QSignalSpy locked(&worker, &UpdateWorker::userLocked);
    QSignalSpy finished(&worker, &UpdateWorker::finished);
    worker.start();
    EXPECT_TRUE(worker.wait(60000));
    Outcome outcome;
    outcome.count = count.isEmpty() ? -1 : count.first().first().toInt();
    for (const QList<QVariant>& signal : progress) {
        outcome.progress.append(signal.first().toInt());
    }
    for (const QList<QVariant>& signal : failed) {
        outcome.failures.append(signal.first().toInt());
    }
    outcome.locked = locked.count();
    outcome.finished = finished.count();
    return outcome;
}

// The i / 251 term keeps the blocks from looking alike. With i * 7 alone the bytes would repeat
// every 256, and a block of 1048576 bytes is a multiple of that, so swapped blocks would go
// unnoticed. With it the first block starts with 0 and the second with 4177 & 0xff = 81.
QByteArray pattern(int size) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return data;
}

// The QFile closes when the function returns, so the data is on disk before an upload opens the
// path.
QString writeFile(const QTemporaryDir& folder, const char* name, const QByteArray& data) {
    const QString path = folder.filePath(QLatin1String(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

class UpdateWorkerTest : public PageTest {
protected:
    QTemporaryDir folder_;
};

TEST_F(UpdateWorkerTest, APackageGoesOutInBlocksOfOneMebibyteUnderThePrintersJob) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    const QByteArray data = pattern(2500000);
    // The protocol version belongs to the GUI thread: the upload leaves it as it was.
    protocolVersion = QStringLiteral("1.0.0");
    const Outcome outcome = upload(writeFile(folder_, "package.bin", data));
    EXPECT_EQ(protocolVersion, QStringLiteral("1.0.0"));
    // Puts the global back to the second protocol version, so that the value set for this check
    // does not linger.
    protocolVersion = QLatin1String(kProtocolVersion2);
    // 2500000 bytes make two full blocks of 1048576 and a last one of 402848. Progress counts from
    // 1 up to this number.
    EXPECT_EQ(outcome.count, 3);
    EXPECT_EQ(outcome.progress, (QList<int>{1, 2, 3}));
    EXPECT_TRUE(outcome.failures.isEmpty());
    EXPECT_EQ(outcome.finished, 1);
    const auto calls = printer.process().calls("upgrade");
    ASSERT_EQ(calls.size(), 3u);
    // The printer accepts a later block only under the job it named for the first.
    const std::string stored = printer.process().readOutputFile("upgrade-up1-SERVER.bin");
    EXPECT_EQ(stored.size(), 2500000u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both contents of 2.5 million
    // bytes.
    EXPECT_TRUE(stored == data.toStdString());
}

TEST_F(UpdateWorkerTest, AFileThatCannotBeUsedEndsWithTheFailureSignal) {
    SimulatedPrinter printer;
    ASSERT_TRUE(printer.running());
    ASSERT_TRUE(logInto(printer));
    const QString empty = writeFile(folder_, "empty.bin", QByteArray());
    const QString large = folder_.filePath(QStringLiteral("large.bin"));
    {
        // resize() sets the length without writing the content; one byte over the limit is the
        // smallest size that must fail. The block closes the file before the upload reads it.
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(UpdateWorker::kLargestFile + 1));
    }
    // A missing, an empty and an oversized file end alike: one failure, no block count and no
    // finished signal. The check after the loop shows that the printer was not called for any of
    // them.
    for (const QString& path : {folder_.filePath(QStringLiteral("missing.bin")), empty, large}) {
        const Outcome outcome = upload(path);
        EXPECT_EQ(outcome.failures, QList<int>{UpdateWorker::kFileUnusable}) << path.toStdString();
        EXPECT_EQ(outcome.finished, 0);
        EXPECT_EQ(outcome.count, -1);
    }
    EXPECT_TRUE(printer.process().calls("upgrade").empty());
}

TEST_F(UpdateWorkerTest, ARefusedBlockEndsTheUpload) {
    // A fault without "after" hits the first block, so no progress is expected. With "after":1 the
    // first block passes, progress is {1} and the second block fails. Code 10007 is reported
    // through userLocked and not as a failure; code 5 is passed on as the failure's value.
    struct Case {
        const char* fault;
        QList<int> progress;
        QList<int> failures;
        int locked;
    };
    // No block goes out after the one whose answer ended the upload.
    const Case cases[] = {
        {R"({"method":"upgrade","action":"result","code":10007})", {}, {}, 1},
        {R"({"method":"upgrade","action":"result","code":5,"after":1})", {1}, {5}, 0},
        {R"({"method":"upgrade","action":"close"})", {}, {UpdateWorker::kNotSent}, 0},
        // The first acknowledgement without a job id, then later ones naming another upload or none.
        {R"({"method":"upgrade","action":"jobID"})", {}, {UpdateWorker::kAnotherJob}, 0},
        {R"({"method":"upgrade","action":"jobID","jobID":""})", {}, {UpdateWorker::kAnotherJob}, 0},
        {R"({"method":"upgrade","action":"jobID","jobID":"other","after":1})",
         {1},
         {UpdateWorker::kAnotherJob},
         0},
        {R"({"method":"upgrade","action":"jobID","after":1})", {1}, {UpdateWorker::kAnotherJob}, 0},
    };
    // Three blocks long, so that after a fault on the first or second block there is still one
    // that could wrongly go out.
    const QString path = writeFile(folder_, "package.bin", pattern(2500000));
    for (const Case& entry : cases) {
        // Each case gets a printer of its own, with its single fault wrapped into the JSON list of
        // faults.
        SimulatedPrinter printer({}, std::string(R"({"faults": [)") + entry.fault + "]}");
        ASSERT_TRUE(printer.running());
        ASSERT_TRUE(logInto(printer));
        const Outcome outcome = upload(path);
        EXPECT_EQ(outcome.progress, entry.progress) << entry.fault;
        EXPECT_EQ(outcome.failures, entry.failures) << entry.fault;
        EXPECT_EQ(outcome.locked, entry.locked) << entry.fault;
        EXPECT_EQ(outcome.finished, 0);
        // The printer saw each acknowledged block plus the one that failed: progress {1} means two
        // calls, empty progress means one.
        EXPECT_EQ(printer.process().calls("upgrade").size(), static_cast<size_t>(entry.progress.size() + 1))
            << entry.fault;
        // Drops the connectors made for this printer before it goes out of scope and the next case
        // logs into a new one.
        SetwrightApp::instance()->loginContext()->clearConnectors();
    }
}

} // namespace
