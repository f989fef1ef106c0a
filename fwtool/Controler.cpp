/*
 * Carries out the printer's long operations on worker threads and turns each outcome into a result
 * code and, for most, a progress signal. A start method stores its parameters in a worker and
 * starts it; the worker calls back the matching operation, which sends its request through
 * FactoryCall or SystemCall and emits progress from the worker's thread. runFlagMutex guards the
 * upload's stop flag, deviceMutex what is known of the printer, and one process-wide mutex the
 * current controller and the shared cut that ends calls early. A device info read, or the setters,
 * must come before checkPlatform and checkModel have anything to compare with.
 */
#include "Controler.h"

#include "DeviceLink.h"
#include "FactoryCall.h"
#include "ProgressRun.h"
#include "SystemCall.h"
#include "TonerRecords.h"
#include "ToolConfig.h"

#include "Connector.h"
#include "SyncServiceClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <mutex>

namespace {

// Time limit for the version, configuration, print count, upload and download calls; the reset and
// the command take theirs from readUsbTimeout.
constexpr int kFactoryTimeoutSeconds = 180;
const char* const kUploadTemplate = ":/json/upload_request.json";
const char* const kVersionTemplate = ":/json/version_request.json";
const char* const kCmdTemplate = ":/json/cmd_request.json";

// Guards both currentInstance and quitCut. The static inside a function is built on first use, so
// the order in which files are initialised does not matter.
std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the pointer so that callers can replace it; hold instanceMutex while
// reading or writing through it.
Controler*& currentInstance() {
    static Controler* controler = nullptr;
    return controler;
}

// What the workers' calls answer to; a fresh one once a quit is through.
std::shared_ptr<qv::rpc::CallCut>& quitCut() {
    // Replacing the pointer does not disturb a worker that started earlier: it holds its own
    // reference to the old cut. Hold instanceMutex here too.
    static auto cut = std::make_shared<qv::rpc::CallCut>();
    return cut;
}

// Wraps the value in an object under the call's name: "factoryReset" with an empty string becomes
// { "factoryReset": "" }.
QByteArray indented(const QString& member, const QJsonValue& value) {
    QJsonObject root;
    root.insert(member, value);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// A missing or non-text member gives an empty string. Runs of blanks shrink to one space, which
// the split of the model text into words relies on.
QString simplifiedText(const QJsonObject& object, const char* member) {
    return object.value(QLatin1String(member)).toString().simplified();
}

// A printer's error code, reported on the operation's signal: 7 when it refused (5), else 8.
template <class Signal>
int reportPrinterError(Controler* controler, Signal signal, const QString& text, int result) {
    // Callers deal with 0 and negative results first, so what arrives here is a code the printer
    // sent. A 5 emits (-5, -5, 5) and returns 7; a 9 emits (-6, -6, 9) and returns 8.
    if (result == 5) {
        emit(controler->*signal)(text, -5, -5, 5);
        return 7;
    }
    emit(controler->*signal)(text, -6, -6, result);
    return 8;
}

} // namespace

void ControlerThread::run() {
    // The cut is fetched once per pass. One put in place later does not apply to this pass, which
    // is what lets cutCallsUnderWay end running calls and spare those of later passes.
    const qv::rpc::CallCut::Scope scope(Controler::callCut());
    work();
    // Whatever the pass wrote is ordered before the end of a waitEnded.
    const std::lock_guard<std::mutex> hold(endMutex_);
}

void ControlerThread::waitEnded() {
    wait();
    const std::lock_guard<std::mutex> hold(endMutex_);
}

void UploadFileThread::work() {
    if (controler != nullptr && controler->factoryUpload(path) == 0) {
        qDebug() << "Upload successfull!";
    }
}

void GetDeviceInfoThread::work() {
    // Only a scratch copy: after a successful read the controller keeps its own, which
    // deviceVersionInfo returns.
    DeviceVersionInfo info;
    if (controler != nullptr && controler->factoryGetVersion(info, typeList) == 0) {
        qDebug() << "ExcuteOneCmd successfull!";
    }
}

void GetServerVersionThread::work() {
    DeviceVersionInfo info;
    if (controler != nullptr) {
        controler->getServerVersion(info);
    }
}

void ResetThread::work() {
    if (controler != nullptr && controler->factoryReset() == 0) {
        qDebug() << "Reset successfull!";
    }
}

void CmdThread::work() {
    if (controler != nullptr && controler->factoryCmd(command) == 0) {
        qDebug() << "ExcuteOneCmd successfull!";
    }
}

void SetConfigThread::work() {
    if (controler != nullptr && controler->factorySetConfig(jsonText) == 0) {
        qDebug() << "ExcuteOneCmd successfull!";
    }
}

Controler::Controler() = default;

Controler::~Controler() {
    // A QThread must not be destroyed while it runs.
    for (ControlerThread* thread : threads()) {
        // The workers are members and are destroyed right after this body, so each one has to be
        // waited for here. An idle one returns at once.
        thread->waitEnded();
    }
}

// Creates the controller on first use, under the mutex, so two threads asking at once get the same
// one. The pointer goes stale after resetInstance: ask again instead of keeping it.
Controler* Controler::instance() {
    const std::lock_guard<std::mutex> locker(instanceMutex());
    Controler*& controler = currentInstance();
    if (controler == nullptr) {
        controler = new Controler; // lives until the upgrade tab's refresh replaces it
    }
    return controler;
}

void Controler::cutCalls() {
    // The static makes the connection once, however often a quit is asked for. It is tried on the
    // first call only, so the application object must exist by then.
    static const bool heard = QCoreApplication::instance() != nullptr &&
                              connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
                                  const std::lock_guard<std::mutex> locker(instanceMutex());
                                  quitCut() = std::make_shared<qv::rpc::CallCut>();
                              });
    (void)heard;
    std::shared_ptr<qv::rpc::CallCut> cut;
    {
        const std::lock_guard<std::mutex> locker(instanceMutex());
        cut = quitCut();
    }
    // Cut outside the lock, so the shared mutex is held just for the copy. The cut object stays in
    // place, already cut, so a worker that starts before aboutToQuit gets it as well.
    cut->cut();
}

std::shared_ptr<qv::rpc::CallCut> Controler::callCut() {
    const std::lock_guard<std::mutex> locker(instanceMutex());
    return quitCut();
}

void Controler::cutCallsUnderWay() {
    std::shared_ptr<qv::rpc::CallCut> cut;
    {
        const std::lock_guard<std::mutex> locker(instanceMutex());
        cut = quitCut();
        // A quit's cut stays until the quit is through.
        if (!cut->isCut()) {
            // The fresh object goes in before the old one is cut: a worker starting from here on
            // takes the new one and its calls go out normally.
            quitCut() = std::make_shared<qv::rpc::CallCut>();
        }
    }
    cut->cut();
}

void Controler::resetInstance() {
    Controler* old = nullptr;
    {
        const std::lock_guard<std::mutex> locker(instanceMutex());
        // Only detaches the old controller. The new one comes into being at the next call of
        // instance.
        std::swap(old, currentInstance());
    }
    if (old == nullptr) {
        return;
    }
    if (!old->isWorkerRunning()) {
        delete old;
        return;
    }
    // An abandoned worker still reports to the old controller: it goes once the last one returned.
    for (ControlerThread* thread : old->threads()) {
        // Queued, because finished is emitted from the worker's own thread, while the slot has to
        // wait for that worker and so must run in the controller's thread.
        connect(thread, &QThread::finished, old, &Controler::onRetiredWorkerFinished, Qt::QueuedConnection);
    }
    // One may have ended between the test and the connections.
    QMetaObject::invokeMethod(old, &Controler::onRetiredWorkerFinished, Qt::QueuedConnection);
}

// Runs once for the queued call in resetInstance and once for each worker that finishes, and
// deletes the controller only when none is left running. Repeated deleteLater calls are harmless:
// Qt deletes the object once.
void Controler::onRetiredWorkerFinished() {
    for (ControlerThread* thread : threads()) {
        if (thread->isFinished()) {
            // A thread can count as finished while it is still winding down, so its real end is
            // waited for before the controller may go.
            thread->waitEnded();
        }
    }
    if (!isWorkerRunning()) {
        deleteLater();
    }
}

// The destructor, the retirement and waitForWorkers go through this list, while isWorkerRunning
// names the workers itself. A new worker has to be added in both places, or the controller could
// be deleted under it.
QList<ControlerThread*> Controler::threads() {
    return {&uploadThread, &deviceInfoThread, &serverVersionThread,
            &resetThread,  &cmdThread,        &setConfigThread};
}

bool Controler::isWorkerRunning() const {
    return uploadThread.isRunning() || deviceInfoThread.isRunning() || serverVersionThread.isRunning() ||
           resetThread.isRunning() || cmdThread.isRunning() || setConfigThread.isRunning();
}

void Controler::waitForWorkers() {
    QList<QThread*> running;
    for (ControlerThread* thread : threads()) {
        running.append(thread);
    }
    // Two ways to cut the wait short are handed over: one for a window's close, which spares later
    // calls, and one for a quit, which does not.
    waitForThreads(running, &Controler::cutCallsUnderWay, &Controler::cutCalls);
    for (ControlerThread* thread : threads()) {
        thread->waitEnded();
    }
}

void Controler::startThread(ControlerThread& thread) {
    thread.controler = this;
    // start does nothing on a thread that still runs, so each worker has at most one pass under
    // way.
    thread.start(QThread::InheritPriority);
}

void Controler::startUpload(const QString& path) {
    uploadThread.path = path;
    {
        const std::lock_guard<std::mutex> locker(runFlagMutex);
        // While an upload runs, its flags are left alone; setting runFlag_ here would wipe out a
        // stop that it has not seen yet.
        if (!uploadThread.isRunning()) {
            // Marked active before the thread starts, so a stop asked for right after startUpload
            // already counts. Set after the start, it could also outlive an upload that had ended
            // in the meantime.
            uploadActive_ = true;
            runFlag_ = true;
        }
    }
    startThread(uploadThread);
}

void Controler::startGetDeviceInfo(const QStringList& typeList) {
    deviceInfoThread.typeList = typeList;
    startThread(deviceInfoThread);
}

void Controler::startGetServerVersion() {
    startThread(serverVersionThread);
}

void Controler::startReset() {
    startThread(resetThread);
}

void Controler::startCmd(const QString& command) {
    cmdThread.command = command;
    startThread(cmdThread);
}

void Controler::startSetConfig(const QString& jsonText) {
    setConfigThread.jsonText = jsonText;
    startThread(setConfigThread);
}

void Controler::StopUploadFileThread() {
    {
        // The lock must be released before the wait below: the worker takes the same mutex in
        // takeStopRequest and endUpload, and would never end if it were still held.
        const std::lock_guard<std::mutex> locker(runFlagMutex);
        // A stop while no upload runs must not stop the next one.
        if (uploadActive_) {
            runFlag_ = false;
        }
    }
    // The worker ends once its block call has, within the call's deadline.
    waitForThreads({&uploadThread}, &Controler::cutCallsUnderWay, &Controler::cutCalls);
    uploadThread.waitEnded();
}

bool Controler::runFlag() const {
    const std::lock_guard<std::mutex> locker(runFlagMutex);
    return runFlag_;
}

// Tests and clears the request under one lock, so a stop is used up exactly once. True means that
// a stop was pending.
bool Controler::takeStopRequest() {
    const std::lock_guard<std::mutex> locker(runFlagMutex);
    if (runFlag_) {
        return false;
    }
    runFlag_ = true;
    return true;
}

// Each return of factoryUpload goes through here, handing its code on unchanged. Setting the flag
// again drops a stop that came too late for this upload, so it cannot end the next one.
int Controler::endUpload(int result) {
    const std::lock_guard<std::mutex> locker(runFlagMutex);
    uploadActive_ = false;
    runFlag_ = true;
    return result;
}

int Controler::loadRequestTemplate(const QString& resource, QString& functionName, QJsonObject& request,
                                   QJsonObject& fieldNames) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return 3;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    const QJsonDocument document = QJsonDocument::fromJson(in.readAll().toUtf8());
    // Null means that the text did not parse. Valid JSON without the expected members still
    // returns 0, with an empty name and empty objects.
    if (document.isNull()) {
        return 4;
    }
    const QJsonObject root = document.object();
    functionName = root.value(QLatin1String("function")).toString();
    // The request sits under a member named by the value of "function": with "function": "f", it
    // is the object found under "f".
    request = root.value(functionName).toObject();
    fieldNames = root.value(QLatin1String("fieldNames")).toObject();
    return 0;
}

int Controler::getServerVersion(DeviceVersionInfo& info) {
    DeviceLink* link = DeviceLink::instance();
    const QString text = QStringLiteral("获取版本...");
    emit GetServerVersionProgress(text, 0, 0, 0);
    ServerVersions versions;
    const int result = SystemCall(link, !link->isUsbMode()).getVersion(versions);
    qDebug() << "getVersion:" << result;
    if (result == 0) {
        info.safeServices = versions.api;
        link->setServerVersion(versions.server);
        emit GetServerVersionProgress(text, -1, -1, 0);
        return 0;
    }
    // Every failure returns 5, and the signal tells them apart: -1 gives (-3, -3, -1), 5 gives
    // (-5, -5, 5), 7 gives (-4, -4, 7). Neither info nor the link's server version has been
    // changed by then.
    if (result < 0) {
        emit GetServerVersionProgress(text, -3, -3, result);
    } else if (result == 5) {
        emit GetServerVersionProgress(text, -5, -5, 5);
    } else {
        emit GetServerVersionProgress(text, -4, -4, result);
    }
    return 5;
}

int Controler::factoryGetVersion(DeviceVersionInfo& info, const QStringList& typeList) {
    QString function;
    QJsonObject request;
    QJsonObject fieldNames;
    const int loaded = loadRequestTemplate(QLatin1String(kVersionTemplate), function, request, fieldNames);
    if (loaded != 0) {
        return loaded;
    }
    const QString text = QStringLiteral("获取设备信息...");
    emit GetDeviceInfoProgress(text, 0, 0, 0);
    // insert replaces a member of the same name, so the caller's list wins over one in the
    // template.
    request.insert(QStringLiteral("typeList"), QJsonArray::fromStringList(typeList));
    QByteArray reply;
    const int result = FactoryCall(DeviceLink::instance(), kFactoryTimeoutSeconds)
                           .call("factoryGetVersion", indented(QStringLiteral("factoryGetVersion"), request),
                                 QByteArray(), reply);
    qDebug() << reply;
    if (result < 0) {
        emit GetDeviceInfoProgress(text, -3, -3, result);
        return 5;
    }

    const QJsonObject answer =
        QJsonDocument::fromJson(reply).object().value(QLatin1String("factoryGetVersion")).toObject();
    // From here the caller's info is overwritten even if the printer sent an error code; only the
    // controller's own copy waits for the check of result below. A reply that does not parse
    // leaves the texts empty.
    info.firmware.clear();
    info.safeServices = simplifiedText(answer, "safeServices");
    for (const QJsonValue& element : answer.value(QLatin1String("firmware")).toArray()) {
        const QJsonObject entry = element.toObject();
        FirmwarePartition partition;
        partition.name = entry.value(QLatin1String("name")).toString();
        partition.mountedOn = entry.value(QLatin1String("mountedOn")).toString();
        partition.version = entry.value(QLatin1String("version"))
                                .toString()
                                .simplified()
                                .replace(QLatin1String("unkown"), QLatin1String("unknown"));
        info.firmware.insert(partition.name, partition);
    }
    info.cpu = simplifiedText(answer, "cpu");
    info.kernel = simplifiedText(answer, "kernel");
    info.oneRom = simplifiedText(answer, "oneRom");
    info.model = simplifiedText(answer, "model");
    info.platform = answer.value(QLatin1String("device"))
                        .toObject()
                        .value(QLatin1String("platform"))
                        .toString()
                        .simplified();

    // A printer's error code is a failed read: the printer's fields stay as they were.
    if (result != 0) {
        return reportPrinterError(this, &Controler::GetDeviceInfoProgress, text, result);
    }

    {
        const std::lock_guard<std::mutex> locker(deviceMutex);
        // A reply without a model keeps the last known one, and the platform below is then derived
        // from that.
        if (!info.model.isEmpty()) {
            deviceModel_ = info.model;
        }
        QString platform = info.platform;
        // Derives the platform when the printer names none. "Maker TX4460dn" gives the second word
        // "tx4460dn", which matches without regard to case, so the platform is h616. Another model
        // with a kernel text gives 2k1000p. With no kernel text either, the platform stays empty
        // and checkPlatform then accepts only an empty package platform.
        if (platform.isEmpty()) {
            const QStringList words = deviceModel_.split(QLatin1Char(' '), Qt::KeepEmptyParts);
            const QString model = (words.size() >= 2 ? words.at(1).toLower() : deviceModel_).simplified();
            if (model.compare(QLatin1String("TX4460dn"), Qt::CaseInsensitive) == 0 ||
                model.compare(QLatin1String("TW4462dn"), Qt::CaseInsensitive) == 0) {
                platform = QStringLiteral("h616");
            } else if (!info.kernel.isEmpty()) {
                platform = QStringLiteral("2k1000p");
            }
        }
        // Only devicePlatform_ gets the derived value; the platform in deviceInfo_ stays as the
        // printer reported it. Both change under one lock, together with the model.
        devicePlatform_ = platform;
        deviceInfo_ = info;
    }
    emit GetDeviceInfoProgress(text, -1, -1, result);
    return 0;
}

int Controler::factoryReset() {
    static const QString text = tr("恢复出厂设置中，请勿掉电或拔除线缆");
    emit RestProgress(text, 0, 0, 0);
    QByteArray reply;
    const int result =
        FactoryCall(DeviceLink::instance(), readUsbTimeout())
            .call("factoryReset", indented(QStringLiteral("factoryReset"), QString()), QByteArray(), reply);
    if (result == 0) {
        emit RestProgress(text, -1, -1, 0);
        return 0;
    }
    emit RestProgress(text, -4, -4, result);
    // A call the user cut (a close while a stop waits, a quit) says nothing of the link.
    const std::shared_ptr<qv::rpc::CallCut> cut = qv::rpc::CallCut::current();
    // Only a negative result on a cut call is held back. A refusal by the printer raises linkFail
    // too, and so does a failed call on a thread that has no cut.
    if (!(result < 0 && cut && cut->isCut())) {
        emit linkFail();
    }
    return 5;
}

int Controler::factorySetConfig(const QString& jsonText) {
    static const QString text = tr("正在执行配置信息写入");
    emit ExcuteSetConfigProgress(text, 0, 0, 0);
    QByteArray reply;
    // The text goes out as it is, not wrapped by indented, so the caller has to supply the whole
    // JSON document, outer member included.
    const int result = FactoryCall(DeviceLink::instance(), kFactoryTimeoutSeconds)
                           .call("factorySetConfig", jsonText.toUtf8(), QByteArray(), reply);
    qDebug() << reply;
    if (result < 0) {
        emit ExcuteSetConfigProgress(text, -3, -3, result);
        return 5;
    }
    // A refused identity (5) is a failure, not a write.
    if (result != 0) {
        return reportPrinterError(this, &Controler::ExcuteSetConfigProgress, text, result);
    }
    emit ExcuteSetConfigProgress(text, -1, -1, 0);
    return 0;
}

// Emits no signal, so the return value alone carries the outcome: a reply of 0 gives 0, 5 gives
// 10, 3 gives 8, and a negative result gives 5, or 11 after a cut. The JSON text is sent
// unwrapped.
int Controler::factoryInitPrintCount(const QString& jsonText) {
    QByteArray reply;
    const int result = FactoryCall(DeviceLink::instance(), kFactoryTimeoutSeconds)
                           .call("factoryInitPrintCount", jsonText.toUtf8(), QByteArray(), reply);
    if (result < 0) {
        // A call the user cut (a close while a stop waits, a quit) says nothing of the link.
        const std::shared_ptr<qv::rpc::CallCut> cut = qv::rpc::CallCut::current();
        return cut && cut->isCut() ? 11 : 5;
    }
    // Only a printer that answered 0 has reset its count: any other answer is a refusal.
    return result == 0 ? 0 : result == 5 ? 10 : 8;
}

int Controler::factoryCmd(const QString& command) {
    QString function;
    QJsonObject request;
    QJsonObject fieldNames;
    const int loaded = loadRequestTemplate(QLatin1String(kCmdTemplate), function, request, fieldNames);
    if (loaded != 0) {
        return loaded;
    }
    request.insert(QStringLiteral("cmdList"), command);
    static const QString text = tr("正在执行更新,请勿掉电或拔除线缆");
    emit ExcuteCmdProgress(text, 0, 0, 0);
    QByteArray reply;
    const int result =
        FactoryCall(DeviceLink::instance(), readUsbTimeout())
            .call("factoryCmd", indented(QStringLiteral("factoryCmd"), request), QByteArray(), reply);
    if (result < 0) {
        emit ExcuteCmdProgress(text, -4, -4, result);
        return 5;
    }
    // Handed on before the result is checked, so the reply to a refused command is recorded as
    // well.
    appendDebugResult(QJsonDocument::fromJson(reply));
    if (result != 0) {
        return reportPrinterError(this, &Controler::ExcuteCmdProgress, text, result);
    }
    emit ExcuteCmdProgress(text, -1, -1, 0);
    return 0;
}

int Controler::factoryUpload(const QString& path) {
    static const QString text = tr("固件升级中，请勿掉电或拔除线缆");
    {
        const std::lock_guard<std::mutex> locker(runFlagMutex);
        // Set here as well as in startUpload, so that a direct call can also be stopped.
        uploadActive_ = true;
    }
    const QFileInfo fileInfo(path);
    // A missing file counts as size 0: it passes the limit and then fails at the open below with
    // 1. A limit of -1 means none.
    const qint64 size = fileInfo.exists() ? fileInfo.size() : 0;
    if (maxPackageSize != -1 && size > maxPackageSize) {
        return endUpload(2);
    }
    QString function;
    QJsonObject request;
    QJsonObject fieldNames;
    const int loaded = loadRequestTemplate(QLatin1String(kUploadTemplate), function, request, fieldNames);
    if (loaded != 0) {
        return endUpload(loaded);
    }
    QFile file(path);
    // An empty package is nothing to upgrade with: it fails like one that cannot be read.
    if (!file.open(QIODevice::ReadOnly) || size < 1) {
        emit UploadProgress(text, -3, -3, -3);
        return endUpload(1);
    }

    // Read once, since the count, the buffer and the reads must agree on it. With 4194304-byte
    // blocks, 10000000 bytes make 3 blocks, the last of 1611392; 8388608 bytes make exactly 2,
    // with no empty third.
    const qint64 block = blockSize;
    // Exactly the blocks sent, so the last one, full or not, says there is no next block.
    const qint64 count = (size + block - 1) / block;
    emit UploadProgress(text, static_cast<int>(count), -1, 0);

    FactoryCall call(DeviceLink::instance(), kFactoryTimeoutSeconds);
    // Empty in the first request; the first acknowledgement names the job, and later requests
    // repeat that name.
    QString jobId;
    qint64 index = 0;
    qint64 previousOffset = 0;
    QByteArray buffer(static_cast<int>(block), '\0');
    for (;;) {
        // A stop wins over the end of the file: a stop confirmed during the last block is a stop.
        if (takeStopRequest()) {
            emit UploadProgress(text, -3, -3, -3);
            return endUpload(6);
        }
        if (file.atEnd()) {
            emit UploadProgress(text, -1, -1, -5);
            return endUpload(0);
        }
        buffer.fill('\0');
        const qint64 read = file.read(buffer.data(), block);
        // The end of the file was ruled out above, so reading nothing here is an error, not the
        // end.
        if (read <= 0) {
            emit UploadProgress(text, -3, -3, -3);
            return endUpload(1);
        }
        request.insert(QStringLiteral("jobID"), jobId);
        request.insert(QStringLiteral("index"), static_cast<double>(index));
        // With a count of 3, indexes 0 and 1 say true and index 2 says false. The index counts
        // from 0, while the progress value below counts finished blocks from 1.
        request.insert(QStringLiteral("hasNextBlock"), index < count - 1);
        request.insert(QStringLiteral("fileName"), fileInfo.fileName());
        QByteArray reply;
        const int result = call.call("factoryUpload", indented(QStringLiteral("factoryUpload"), request),
                                     QByteArray(buffer.constData(), static_cast<int>(read)), reply);
        if (result < 0) {
            emit UploadProgress(text, -3, -3, result);
            return endUpload(5);
        }
        const QJsonDocument document = QJsonDocument::fromJson(reply);
        appendDebugResult(document);
        if (result != 0) {
            return endUpload(reportPrinterError(this, &Controler::UploadProgress, text, result));
        }
        const QJsonObject ack = document.object().value(QLatin1String("factoryUpload")).toObject();
        // Every block belongs to the job the first acknowledgement named: an acknowledgement without
        // a job id, or with another, is none for this upload, whatever its count says.
        const QJsonValue ackJobId = ack.value(QLatin1String("jobID"));
        const bool sameJob = ackJobId.isString() && !ackJobId.toString().isEmpty() &&
                             (index == 0 || ackJobId.toString() == jobId);
        jobId = ackJobId.toString();
        // Packages may pass 2 GiB. A number that is no whole number a double holds exactly reads as
        // 0, as a missing one does.
        const qint64 offset = jsonWholeNumber64(ack.value(QLatin1String("dataOffset")));
        // The printer must acknowledge the running total of bytes. For 10000000 bytes in
        // 4194304-byte blocks that is 4194304, then 8388608, then 10000000; any other number ends
        // the upload with 7.
        const qint64 expected = previousOffset + read;
        previousOffset = offset;
        if (!sameJob || offset != expected) {
            emit UploadProgress(text, -2, -2, 0);
            return endUpload(7);
        }
        emit UploadProgress(text, -1, static_cast<int>(index + 1), 0);
        ++index;
    }
}

int Controler::factoryDownload(const QString& remotePath, const QString& localPath) {
    QFile file(localPath);
    // Opening for writing creates or empties the local file before the printer is asked. If a
    // later call fails with 5, the blocks written so far stay in it.
    if (!file.open(QIODevice::WriteOnly)) {
        return 1;
    }
    QJsonObject request;
    request.insert(QStringLiteral("fileFullName"), remotePath);
    const QByteArray input = indented(QStringLiteral("factoryDownload"), request);
    FactoryCall call(DeviceLink::instance(), kFactoryTimeoutSeconds);
    for (;;) {
        QByteArray data;
        QByteArray reply;
        if (call.callForData("factoryDownload", input, data, reply) != 0) {
            return 5;
        }
        const QJsonObject answer =
            QJsonDocument::fromJson(reply).object().value(QLatin1String("factoryDownload")).toObject();
        const int size = answer.value(QLatin1String("blockSize")).toInt();
        // qMax matters because left returns the whole array for a negative length. A missing
        // blockSize reads as 0 and writes nothing; one larger than the data writes just what came.
        file.write(data.left(qMax(0, size)));
        // A missing hasNextBlock reads as false, so a reply that does not parse ends the loop.
        if (!answer.value(QLatin1String("hasNextBlock")).toBool()) {
            return 0;
        }
    }
}

DeviceVersionInfo Controler::deviceVersionInfo() const {
    const std::lock_guard<std::mutex> locker(deviceMutex);
    return deviceInfo_;
}

int Controler::checkPlatform(const QString& packagePlatform, QString& devicePlatform) const {
    const std::lock_guard<std::mutex> locker(deviceMutex);
    // Set on a mismatch too, so the caller can show it. The member is read directly because
    // devicePlatform() would lock the same non-recursive mutex again.
    devicePlatform = devicePlatform_;
    return packagePlatform.toLower() == devicePlatform_.toLower() ? 0 : 1;
}

int Controler::checkModel(const QString& packageModel, QString& printerModel) const {
    const QStringList words = deviceModel().split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // split keeps empty parts, so even an empty model gives a list of one and first() is valid.
    // "Maker TX4460dn" gives "tx4460dn"; of three words, still only the second counts.
    printerModel = words.size() >= 2 ? words.at(1).toLower() : words.first();
    qDebug() << "Current Model : " + printerModel;
    qDebug() << "Package Model : " + packageModel.toLower();
    return printerModel.toLower() == packageModel.toLower() ? 0 : 1;
}

QString Controler::deviceModel() const {
    const std::lock_guard<std::mutex> locker(deviceMutex);
    return deviceModel_;
}

// Changes the model alone: neither the platform nor deviceInfo_ is derived anew from it.
void Controler::setDeviceModel(const QString& model) {
    const std::lock_guard<std::mutex> locker(deviceMutex);
    deviceModel_ = model;
}

QString Controler::devicePlatform() const {
    const std::lock_guard<std::mutex> locker(deviceMutex);
    return devicePlatform_;
}

// Holds until the next successful factoryGetVersion, which replaces it with the reported or
// derived platform, even an empty one.
void Controler::setDevicePlatform(const QString& platform) {
    const std::lock_guard<std::mutex> locker(deviceMutex);
    devicePlatform_ = platform;
}
