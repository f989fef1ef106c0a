// Firmware packages uploaded in acknowledged blocks to printer-sim over the stand-in USB link.
#include "QuintrelTestSupport.h"
#include "ReplyStandIn.h"

#include "Controler.h"
#include "DeviceLink.h"
#include "ProgressDialog.h"
#include "TonerRecords.h"
#include "ToolConfig.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "widgets/MessageBoxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Drives Controler's uploads against a simulated printer and checks what they return, report and
// send. A test binds the printer, often with an injected fault, before it fetches
// Controler::instance(), then attaches a ReportLog before the upload starts so that no progress
// triple is missed. A successful run reports {n, -1, 0} for its n blocks, {-1, i, 0} as block i is
// acknowledged and {-1, -1, -5} at the end; failures and stops end with other triples. Some tests
// call factoryUpload and wait for its code, while others use startUpload and then act from the
// test's own thread.
constexpr int kMiB = 1024 * 1024;

// Seeding with the size makes the content repeatable, and varied bytes let a swapped or repeated
// block show when the stored file is compared. Size 0 leaves an empty file. The QFile destructor
// flushes and closes on return, so the caller can read the path at once. The size is narrowed to
// int, so it must stay below 2 GiB.
QString writePackage(const QTemporaryDir& dir, const QString& name, qint64 size) {
    QByteArray data(static_cast<int>(size), '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (char& byte : data) {
        byte = static_cast<char>(random());
    }
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(data);
    return path;
}

// Digs the factoryUpload object out of the JSON text in inputParam. Malformed JSON or an absent
// member gives an empty object, whose lookups then yield defaults such as 0, false or an empty
// string.
QJsonObject uploadRequest(const qv::rpc::model::FactoryFunctionArgs& args) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(args.inputParam))
        .object()
        .value("factoryUpload")
        .toObject();
}

// The length of hasNextBlock doubles as the expected number of calls. With 4 MiB blocks, 10 MiB
// splits into 4 + 4 + 2, hence {true, true, false}.
struct SizeRow {
    const char* name;
    qint64 size;
    std::vector<bool> hasNextBlock; // one per block sent
};

TEST(UploadTest, SendsEveryBlockWithItsIndexJobAndNextBlockFlag) {
    // The sizes sit around the block boundary: exactly 4 MiB must stay one block, and 8 MiB must
    // give two with no empty third one.
    const SizeRow rows[] = {
        {"1000 B", 1000, {false}},
        {"4 MiB", 4 * kMiB, {false}},
        {"8 MiB", 8 * kMiB, {true, false}},
        {"10 MiB", 10 * kMiB, {true, true, false}},
    };
    BoundPrinter bound;
    ASSERT_TRUE(bound.printer()->running());
    QTemporaryDir packages;
    for (const SizeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = writePackage(packages, QString("fw-%1.tar.gz").arg(row.size), row.size);
        Controler* controler = Controler::instance();
        ReportLog log(controler, &Controler::UploadProgress);
        // One printer serves all rows and its request list keeps growing, so this row's calls
        // start at index before.
        const size_t before = bound.standIn().factoryRequests().size();
        EXPECT_EQ(controler->factoryUpload(path), 0);

        const int blocks = static_cast<int>(row.hasNextBlock.size());
        // For 10 MiB this builds {3, -1, 0}, {-1, 1, 0}, {-1, 2, 0}, {-1, 3, 0}, {-1, -1, -5}.
        // Reports count blocks from 1, while the index in the request counts from 0.
        std::vector<Report> expected{{blocks, -1, 0}};
        for (int i = 1; i <= blocks; ++i) {
            expected.push_back({-1, i, 0});
        }
        expected.push_back({-1, -1, -5});
        EXPECT_EQ(log.reports(), expected);

        const auto all = bound.standIn().factoryRequests();
        // Has to be fatal: the loop below indexes all[before + i] and would run past the end if a
        // block were not sent.
        ASSERT_EQ(all.size(), before + row.hasNextBlock.size());
        QString jobId;
        for (int i = 0; i < blocks; ++i) {
            const auto& sent = all[before + i];
            const QJsonObject request = uploadRequest(sent);
            EXPECT_EQ(sent.functionName, "factoryUpload");
            EXPECT_EQ(request.value("index").toInt(), i);
            EXPECT_EQ(request.value("hasNextBlock").toBool(), row.hasNextBlock[i]) << "block " << i;
            EXPECT_EQ(request.value("fileName").toString(), QFileInfo(path).fileName());
            // The function's name travels in functionName, so the payload must not carry it a
            // second time.
            EXPECT_FALSE(request.contains("function"));
            // Full blocks until the remainder is smaller: for 10 MiB, block 2 has 10 - 8 = 2 MiB
            // left.
            const qint64 expectedBytes = std::min<qint64>(4 * kMiB, row.size - qint64(i) * 4 * kMiB);
            EXPECT_EQ(static_cast<qint64>(sent.inputParamData.size()), expectedBytes);
            // The first block asks for a job; the printer names it, and later blocks echo that name.
            if (i == 0) {
                EXPECT_TRUE(request.value("jobID").toString().isEmpty());
            } else if (i == 1) {
                jobId = request.value("jobID").toString();
                EXPECT_FALSE(jobId.isEmpty());
            } else {
                EXPECT_EQ(request.value("jobID").toString(), jobId) << "block " << i;
            }
        }
        QFile package(path);
        package.open(QIODevice::ReadOnly);
        // The request checks cover only the length of each block; comparing the file the printer
        // put together with the package proves the bytes and their order.
        EXPECT_EQ(bound.firmwareFile(QFileInfo(path).fileName().toStdString()),
                  package.readAll().toStdString());
    }
}

// Both paths must fail before anything is sent, so the request count is checked once, after the
// loop. The report is the same triple that ends a stopped upload, and runFlag has to be true
// afterwards, as it is when no stop is pending.
TEST(UploadTest, AnEmptyOrMissingPackageFailsWithoutACall) {
    BoundPrinter bound;
    QTemporaryDir packages;
    const QString empty = writePackage(packages, "empty.tar.gz", 0);
    for (const QString& path : {empty, packages.filePath("missing.tar.gz")}) {
        SCOPED_TRACE(path.toStdString());
        Controler* controler = Controler::instance();
        ReportLog log(controler, &Controler::UploadProgress);
        EXPECT_EQ(controler->factoryUpload(path), 1);
        EXPECT_EQ(log.reports(), (std::vector<Report>{{-3, -3, -3}}));
        EXPECT_TRUE(controler->runFlag());
    }
    EXPECT_TRUE(bound.standIn().factoryRequests().empty());
}

TEST(UploadTest, AWrongAcknowledgedOffsetEndsTheUploadWithCode7) {
    // The second block is answered with success but no acknowledgement: offset 0.
    BoundPrinter bound({R"({"method":"factoryFunction","action":"result","code":0,"after":1})"});
    // 10 MiB makes three blocks. The first is acknowledged normally, the second is refused, and
    // the count of two requests shows that the third never leaves.
    QTemporaryDir packages;
    const QString path = writePackage(packages, "fw.tar.gz", 10 * kMiB);
    Controler* controler = Controler::instance();
    ReportLog log(controler, &Controler::UploadProgress);
    EXPECT_EQ(controler->factoryUpload(path), 7);
    EXPECT_EQ(log.reports(), (std::vector<Report>{{3, -1, 0}, {-1, 1, 0}, {-2, -2, 0}}));
    EXPECT_EQ(bound.standIn().factoryRequests().size(), 2u);
}

// Every acknowledgement must name the job of the first one; one that changes, drops or empties it
// ends the upload as a wrong count does, and nothing more is sent.
TEST(UploadTest, AnAcknowledgementWithoutTheFirstOnesJobIdEndsTheUploadWithCode7) {
    // Each fault is the tail of a JSON object, closed by the "}" added below. "after" is the
    // number of calls answered normally first, so sent is always after + 1: the faulty call goes
    // out too, and is the last.
    const struct {
        const char* name;
        const char* fault;
        size_t sent;
    } rows[] = {
        {"another job id on the second block", R"("jobID":"fw-other","after":1)", 2},
        {"no job id on the second block", R"("after":1)", 2},
        {"an empty job id on the second block", R"("jobID":"","after":1)", 2},
        {"no job id on the first block", R"("after":0)", 1},
        {"an empty job id on the first block", R"("jobID":"","after":0)", 1},
    };
    QTemporaryDir packages;
    const QString path = writePackage(packages, "fw.tar.gz", 3 * 64 * 1024);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BoundPrinter bound({std::string(R"({"method":"factoryFunction","function":"factoryUpload",)"
                                        R"("action":"jobID",)") +
                            row.fault + "}"});
        Controler* controler = Controler::instance();
        // The package is 3 * 64 KiB, so this block size gives the three blocks announced in the
        // first report while keeping the data small.
        controler->blockSize = 64 * 1024;
        ReportLog log(controler, &Controler::UploadProgress);
        EXPECT_EQ(controler->factoryUpload(path), 7);
        std::vector<Report> expected{{3, -1, 0}};
        // The last block sent is the one whose answer is refused, so it gets no progress report:
        // sent = 2 expects only {-1, 1, 0} between the start and {-2, -2, 0}.
        for (size_t i = 1; i < row.sent; ++i) {
            expected.push_back({-1, int(i), 0});
        }
        expected.push_back({-2, -2, 0});
        EXPECT_EQ(log.reports(), expected);
        EXPECT_EQ(bound.standIn().factoryRequests().size(), row.sent);
    }
}

// An upload may pass 2 GiB and 4 GiB: the acknowledged offset is read whole up to where a JSON number
// still tells one byte count from the next, and as no offset beyond that.
TEST(UploadTest, AcknowledgedOffsetsPastTwoGibibytesReadWhole) {
    // An offset of 0 means the value was refused. 2^53 is the last one accepted: above it doubles
    // skip odd integers, so 9007199254740994 is refused although a double can hold it. The form of
    // the number does not matter, only its value: 6442450944.0 is whole and passes, while a
    // fraction, a string and null do not.
    const struct {
        const char* json;
        qint64 offset;
    } rows[] = {
        {"4194304", 4194304},
        {"2147483648", qint64(1) << 31},
        {"4294967296", qint64(1) << 32},
        {"6442450944.0", qint64(6) << 30},
        {"9007199254740992", qint64(1) << 53},
        {"9007199254740994", 0},
        {"1e300", 0},
        {"2147483648.5", 0},
        {"\"2147483648\"", 0},
        {"null", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        const QJsonObject ack =
            QJsonDocument::fromJson(QByteArray(R"({"jobID":"j","dataOffset":)") + row.json + "}").object();
        // Without this, a row that failed to parse would also read as 0 and pass as a refused
        // offset.
        ASSERT_TRUE(ack.contains("dataOffset"));
        EXPECT_EQ(jsonWholeNumber64(ack.value("dataOffset")), row.offset);
    }
}

// Takes the 1e300 case through a whole upload. Such a value lies far outside qint64, and
// converting it directly would be undefined in C++, so it has to end like any other wrong offset,
// with code 7. The canned reply comes from a ReplyStandIn, so the test does its own binding and
// cleanup.
TEST(UploadTest, AnOffsetNoIntegerHoldsIsAWrongOffset) {
    QTemporaryDir programDir;
    setToolProgramDir(programDir.path());
    writeToolConfig(programDir.path());
    auto standIn = std::make_shared<ReplyStandIn>();
    standIn->device->setReplies({{0, R"({"factoryUpload":{"jobID":"j","dataOffset":1e300}})"}});
    DeviceLink::setUsbAccess(standIn);
    Controler::resetInstance();
    refreshDeviceLink();
    QTemporaryDir packages;
    const QString path = writePackage(packages, "fw.tar.gz", 10);
    Controler* controler = Controler::instance();
    // 10 bytes in blocks of 4 make 4 + 4 + 2, the three blocks of the first report. The
    // acknowledgement expected for the first block would be 4.
    controler->blockSize = 4;
    ReportLog log(controler, &Controler::UploadProgress);
    EXPECT_EQ(controler->factoryUpload(path), 7);
    EXPECT_EQ(log.reports(), (std::vector<Report>{{3, -1, 0}, {-2, -2, 0}}));
    // The link, the controller, the USB access and the program directory outlive this test, so
    // they are put back for the next one. The checks above are EXPECTs, which do not return early,
    // so these lines are reached even when one fails.
    DeviceLink::instance()->resetConnectors();
    Controler::resetInstance();
    DeviceLink::setUsbAccess(nullptr);
    setToolProgramDir(QString());
}

TEST(UploadTest, ThePrintersCodesEndTheUpload) {
    // "after" counts calls across uploads: the first upload's only block passes, the second's gets
    // code 5 and the third's gets code 3. With "times":1 each fault strikes once, so the first
    // does not also catch the third upload.
    BoundPrinter bound({R"({"method":"factoryFunction","action":"result","code":5,"after":1,"times":1})",
                        R"({"method":"factoryFunction","action":"result","code":3,"after":2,"times":1})"});
    QTemporaryDir packages;
    const QString path = writePackage(packages, "fw.tar.gz", 1000);
    Controler* controler = Controler::instance();
    ReportLog log(controler, &Controler::UploadProgress);
    EXPECT_EQ(controler->factoryUpload(path), 0);
    EXPECT_EQ(controler->factoryUpload(path), 7);
    EXPECT_EQ(controler->factoryUpload(path), 8);
    const auto reports = log.reports();
    // Three reports from the successful upload plus two from each failed one. Index 3 is therefore
    // the start of the second upload and index 4 its failure.
    ASSERT_EQ(reports.size(), 7u);
    EXPECT_EQ(reports[3], (Report{1, -1, 0}));
    EXPECT_EQ(reports[4], (Report{-5, -5, 5}));
    EXPECT_EQ(reports.back(), (Report{-6, -6, 3}));
}

// Waits (handling events) until the printer holds a call; false after 30 s.
bool printerHolds(BoundPrinter& bound) {
    // 3000 rounds of 10 ms make the 30 s; time spent handling events comes on top.
    for (int i = 0; i < 3000; ++i) {
        if (QString::fromStdString(bound.printer()->standardError()).contains(QLatin1String("stalling "))) {
            return true;
        }
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    return false;
}

// Six blocks; the fourth is held by the printer while the stop comes.
class UploadStopTest : public ::testing::Test {
protected:
    static constexpr int kBlock = 64 * 1024;

    // Only the package is made here. The printer is bound in the tests, since each needs a
    // different fault.
    void SetUp() override { path_ = writePackage(packages_, "fw.tar.gz", 6 * kBlock); }

    // Starts the upload with the printer holding the block after `acknowledged` for five seconds,
    // and stops it while the block is held; the reports once the stop returned, or none when the
    // upload never got that far.
    std::vector<Report> stopWhileTheNextBlockIsHeld(int acknowledged) {
        // Kept in a member, not a local, so that the test can still count the printer's requests
        // after this returns.
        bound_ = std::make_unique<BoundPrinter>(
            std::vector<std::string>{R"({"method":"factoryFunction","action":"stall","seconds":5,"after":)" +
                                     std::to_string(acknowledged) + R"(,"times":1})"});
        Controler* controler = Controler::instance();
        controler->blockSize = kBlock;
        ReportLog log(controler, &Controler::UploadProgress);
        controler->startUpload(path_);
        // ADD_FAILURE with a return stands in for ASSERT_TRUE, which works only in functions
        // returning void.
        if (!log.waitFor({-1, acknowledged, 0})) {
            ADD_FAILURE() << "block " << acknowledged << " was never acknowledged";
            return {};
        }
        // The acknowledgement alone does not show that the next block has left; only once the
        // printer holds it is the stop certain to fall inside a call.
        if (!printerHolds(*bound_)) {
            ADD_FAILURE() << "the block after " << acknowledged << " was never held";
            return {};
        }
        controler->StopUploadFileThread();
        return log.reports();
    }

    // Members are destroyed in reverse order, so the printer goes before the directory that holds
    // the package.
    QTemporaryDir packages_;
    QString path_;
    std::unique_ptr<BoundPrinter> bound_;
};

// Block 4 is held when the stop comes, yet its {-1, 4, 0} still appears before the stop triple.
// Four requests show that blocks 5 and 6 are not sent.
TEST_F(UploadStopTest, AStopDuringABlockLetsItFinishAndThenStops) {
    const std::vector<Report> expected{{6, -1, 0}, {-1, 1, 0}, {-1, 2, 0},
                                       {-1, 3, 0}, {-1, 4, 0}, {-3, -3, -3}};
    EXPECT_EQ(stopWhileTheNextBlockIsHeld(3), expected);
    EXPECT_TRUE(Controler::instance()->runFlag());
    EXPECT_EQ(bound_->standIn().factoryRequests().size(), 4u);
}

// All six blocks have been sent by then, so the upload could pass for complete. The stop must win:
// {-3, -3, -3} comes last and the completion triple does not appear at all.
TEST_F(UploadStopTest, AStopDuringTheLastBlockIsAStopAndNothingElse) {
    const auto reports = stopWhileTheNextBlockIsHeld(5);
    // The helper returns an empty list on failure, and back() on that would be undefined.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{-3, -3, -3}));
    EXPECT_EQ(std::count(reports.begin(), reports.end(), Report{-1, -1, -5}), 0);
    EXPECT_TRUE(Controler::instance()->runFlag());
}

// The stop waits for the block the printer holds, but the window's thread goes on with its
// timers (and painting) meanwhile instead of freezing until the block call ends.
TEST_F(UploadStopTest, TheWindowKeepsRunningWhileAStopWaitsForAHeldBlock) {
    bound_ = std::make_unique<BoundPrinter>(
        std::vector<std::string>{R"({"method":"factoryFunction","action":"stall","seconds":5,"after":1})"});
    Controler* controler = Controler::instance();
    controler->blockSize = kBlock;
    ReportLog log(controler, &Controler::UploadProgress);
    controler->startUpload(path_);
    ASSERT_TRUE(log.waitFor({-1, 1, 0}));
    ASSERT_TRUE(printerHolds(*bound_));
    bool tickedWhileHeld = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The printer's records mark a faulted call with "fault", so a tick that finds no such
        // mark counts as one during the hold. The flag is sticky: one such tick is enough, and
        // later ticks cannot clear it.
        const auto calls = bound_->printer()->calls();
        tickedWhileHeld = tickedWhileHeld || std::none_of(calls.begin(), calls.end(), [](const Json::Value& call) {
                                                 return call.isMember("fault");
                                             });
    });
    // No events are handled between this line and the stop, so a tick can come only from event
    // handling inside StopUploadFileThread.
    tick.start(20);
    controler->StopUploadFileThread();
    tick.stop();
    EXPECT_TRUE(tickedWhileHeld);
    EXPECT_EQ(log.reports().back(), (Report{-3, -3, -3}));
    EXPECT_TRUE(controler->runFlag());
}

// A stop with nothing to stop must not leave a request behind that the next upload would obey. The
// full run gives 8 reports: the start, six blocks and the completion.
TEST_F(UploadStopTest, AStopWhileNoUploadRunsDoesNotStopTheNextOne) {
    BoundPrinter bound;
    Controler* controler = Controler::instance();
    controler->blockSize = kBlock;
    controler->StopUploadFileThread();
    EXPECT_TRUE(controler->runFlag());
    ReportLog log(controler, &Controler::UploadProgress);
    controler->startUpload(path_);
    ASSERT_TRUE(log.waitFor({-1, -1, -5}));
    EXPECT_EQ(log.reports().size(), 8u);
}

TEST_F(UploadStopTest, AReplacedControllerLivesUntilItsWorkerReturns) {
    BoundPrinter bound({R"({"method":"factoryFunction","action":"stall","seconds":1,"times":1})"});
    // QPointer turns null when the object is destroyed, which lets the test watch the old
    // controller's lifetime without owning it.
    QPointer<Controler> old = Controler::instance();
    old->blockSize = kBlock;
    ReportLog log(old, &Controler::UploadProgress);
    old->startUpload(path_);
    // The printer stalls the first call for a second, so the worker should still be busy when its
    // controller is replaced. The old object has to survive, and its upload must run on to the
    // completion triple.
    Controler::resetInstance();
    EXPECT_FALSE(old.isNull());
    EXPECT_NE(Controler::instance(), old.data());
    ASSERT_TRUE(log.waitFor({-1, -1, -5}));
    // Gone once its worker has returned: waited for until then, as long as it takes.
    for (int i = 0; i < 3000 && !old.isNull(); ++i) {
        // Outside a running event loop processEvents() does not deliver deferred deletions, so
        // they are sent explicitly; otherwise old would never become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    EXPECT_TRUE(old.isNull());
}

TEST(UploadTest, DebugModeAppendsEveryAcknowledgementToTheResultFile) {
    BoundPrinter bound;
    QTemporaryDir packages;
    const QString path = writePackage(packages, "fw.tar.gz", 8 * kMiB);
    const QString results = packages.filePath("results.txt");
    // debugSettings is global, so it is reset right after the upload, before any ASSERT could
    // leave the test and pass debug mode on to others.
    debugSettings = DebugSettings{true, results};
    EXPECT_EQ(Controler::instance()->factoryUpload(path), 0);
    debugSettings = DebugSettings{};
    QFile file(results);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // 8 MiB makes two blocks, hence two acknowledgements in the file. The pattern below is
    // anchored to the start of the text, so it checks the time stamp of the first entry only.
    EXPECT_EQ(text.count("\"factoryUpload\""), 2);
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\{").match(text).hasMatch());
}

// As a screen runs an operation: a modal progress dialog fed by the worker's queued reports.
class DialogRun {
public:
    // Takes the signal as a parameter so that the same dialog can follow different operations.
    // Closing leads to StopUploadFileThread whichever signal is chosen, so a stop can arrive when
    // no upload is running.
    template <class Signal> DialogRun(Controler* controler, Signal signal) {
        dialog.setWindowFlags(Qt::CustomizeWindowHint);
        dialog.hideCancelButton();
        QObject::connect(controler, signal, &dialog, &ProgressDialog::slot_UploadProgress,
                         Qt::UniqueConnection);
        QObject::connect(&dialog, &ProgressDialog::ProgressClose, controler, &Controler::StopUploadFileThread,
                         Qt::UniqueConnection);
    }
    // Destroying the dialog also drops both connections, so a finished run no longer receives
    // reports or triggers stops.
    ProgressDialog dialog;
};

TEST(UploadDialogTest, ClosingTheDialogAndConfirmingStopsTheUpload) {
    BoundPrinter bound({R"({"method":"factoryFunction","action":"stall","seconds":5,"after":1,"times":1})"});
    // Answers message boxes with 0 in place of a user, which here confirms the close; without it
    // exec() would wait for a click.
    qv::ScopedMessageBoxHandler confirm([](const qv::MessageBoxRequest&) { return 0; });
    QTemporaryDir packages;
    const QString path = writePackage(packages, "fw.tar.gz", 10 * kMiB);
    Controler* controler = Controler::instance();
    ReportLog log(controler, &Controler::UploadProgress);
    DialogRun run(controler, &Controler::UploadProgress);
    // Once the printer holds the second block the window system asks the dialog to close. Waiting
    // for the first block's report instead would race the worker: on a busy machine the stop can
    // come before the second block leaves.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &run.dialog, [&] {
        if (QString::fromStdString(bound.printer()->standardError()).contains(QLatin1String("stalling "))) {
            // Stopped before close(), because the stop that follows keeps timers running while it
            // waits, and another tick would close the dialog again.
            watch.stop();
            run.dialog.close();
        }
    });
    watch.start(20);
    controler->startUpload(path);
    EXPECT_EQ(run.dialog.exec(), 0);
    EXPECT_EQ(run.dialog.endStatus(), -5);
    // The stop waited for the upload: it ended after the block in flight.
    ASSERT_FALSE(log.reports().empty());
    // exec() has returned, so the stop triple must already be there. Of the three 4 MiB blocks
    // only two were sent: the acknowledged one and the held one.
    EXPECT_EQ(log.reports().back(), (Report{-3, -3, -3}));
    EXPECT_EQ(bound.standIn().factoryRequests().size(), 2u);
}

TEST(UploadDialogTest, AStopConfirmedForAnotherOperationLeavesTheNextUploadAlone) {
    BoundPrinter bound({R"({"method":"factoryFunction","action":"stall","seconds":1,"times":1})"});
    qv::ScopedMessageBoxHandler confirm([](const qv::MessageBoxRequest&) { return 0; });
    Controler* controler = Controler::instance();
    {
        // The inner scope ends this dialog's connections before the upload gets a dialog of its
        // own.
        DialogRun run(controler, &Controler::GetDeviceInfoProgress);
        // Passing the dialog as context runs the lambda in the dialog's thread, where close() is
        // allowed, and disconnects it when the dialog goes.
        QObject::connect(controler, &Controler::GetDeviceInfoProgress, &run.dialog,
                         [&](const QString&, int all, int, int) {
                             if (all == 0) {
                                 run.dialog.close();
                             }
                         });
        controler->startGetDeviceInfo({"model"});
        EXPECT_EQ(run.dialog.exec(), 0);
        EXPECT_EQ(run.dialog.endStatus(), -5);
    }
    // The confirmed close called StopUploadFileThread with no upload under way. If that left
    // runFlag false, the upload below would be stopped instead of ending with exec() returning 1
    // and a last code of -5.
    EXPECT_TRUE(controler->runFlag());
    QTemporaryDir packages;
    const QString path = writePackage(packages, "fw.tar.gz", 1000);
    DialogRun upload(controler, &Controler::UploadProgress);
    controler->startUpload(path);
    EXPECT_EQ(upload.dialog.exec(), 1);
    EXPECT_EQ(upload.dialog.lastCode(), -5);
}

} // namespace
