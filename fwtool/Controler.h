#pragma once

#include "DeviceVersionInfo.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <mutex>

namespace qv {
namespace rpc {
class CallCut;
}
} // namespace qv

class Controler;

// A worker of the controller: one long printer operation per start.
class ControlerThread : public QThread {
public:
    Controler* controler = nullptr;
    // Waits for the pass under way, if any, to end: also as the thread checkers see it, which do
    // not see Qt's own wait.
    void waitEnded();

protected:
    void run() final;
    virtual void work() = 0;

private:
    std::mutex endMutex_;
};

class UploadFileThread : public ControlerThread {
public:
    QString path;

protected:
    void work() override;
};

class GetDeviceInfoThread : public ControlerThread {
public:
    QStringList typeList;

protected:
    void work() override;
};

class GetServerVersionThread : public ControlerThread {
protected:
    void work() override;
};

class ResetThread : public ControlerThread {
protected:
    void work() override;
};

class CmdThread : public ControlerThread {
public:
    QString command;

protected:
    void work() override;
};

class SetConfigThread : public ControlerThread {
public:
    QString jsonText;

protected:
    void work() override;
};

// The firmware tool's one controller: it runs every long printer operation in a worker thread of
// its own and reports through the progress signals (text, all count, current number, code):
// (0, 0) started, (N, -1) range, (-1, k) value, (-1, -1) finished, (-n, -n) failed, n = 2..6.
class Controler : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultBlockSize = 0x400000;

    static Controler* instance();
    // A quit of the program: every call of the workers under way ends at once (the link is shut
    // down), and no further one is sent until the quit is through (aboutToQuit).
    static void cutCalls();
    // A close of a window while a stop waits for the workers: the calls under way end at once, as
    // on a quit; later calls go out as before (unless a quit is under way).
    static void cutCallsUnderWay();
    // What the calls of a thread that starts now answer to.
    static std::shared_ptr<qv::rpc::CallCut> callCut();
    // Puts a new controller in place; the old one is deleted once its workers have returned.
    static void resetInstance();

    ~Controler() override;

    int maxPackageSize = -1;
    int blockSize = kDefaultBlockSize;

    void startUpload(const QString& path);
    void startGetDeviceInfo(const QStringList& typeList);
    void startGetServerVersion();
    void startReset();
    void startCmd(const QString& command);
    void startSetConfig(const QString& jsonText);

    int getServerVersion(DeviceVersionInfo& info);
    int factoryGetVersion(DeviceVersionInfo& info, const QStringList& typeList);
    int factoryReset();
    int factorySetConfig(const QString& jsonText);
    // 0 reset; 5 no answer; 10 the printer answered 5; 8 it answered another refusal; 11 the user cut
    // the call before an answer came.
    int factoryInitPrintCount(const QString& jsonText);
    int factoryCmd(const QString& command);
    int factoryUpload(const QString& path);
    int factoryDownload(const QString& remotePath, const QString& localPath);

    // 0, 3 (cannot be read) or 4 (not JSON).
    static int loadRequestTemplate(const QString& resource, QString& functionName, QJsonObject& request,
                                   QJsonObject& fieldNames);

    DeviceVersionInfo deviceVersionInfo() const;
    int checkPlatform(const QString& packagePlatform, QString& devicePlatform) const;
    // 0 when the package's model is the printer's (the second word of a two-word model text), else 1.
    int checkModel(const QString& packageModel, QString& printerModel) const;
    QString deviceModel() const;
    void setDeviceModel(const QString& model);
    QString devicePlatform() const;
    void setDevicePlatform(const QString& platform);

    bool isWorkerRunning() const;
    // Waits until none of the workers runs, with the window going on meanwhile (waitForThreads);
    // what they wrote is then seen by the caller. Bounded by the calls' deadlines; a close of a
    // window or a quit cuts them.
    void waitForWorkers();
    bool runFlag() const;

signals:
    void UploadProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet);
    void ExcuteCmdProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet);
    void RestProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet);
    void RefeshProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet);
    void ExcuteSetConfigProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet);
    void GetDeviceInfoProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet);
    void GetServerVersionProgress(QString strDiscribe, int iAllCount, int iCurrentNumber, int iRet);
    void linkFail();

public slots:
    // Stops a running upload before its next block and waits for it, at most as long as a block
    // call can last, with the window painting meanwhile (waitForThreads); nothing when none runs.
    void StopUploadFileThread();

private slots:
    void onRetiredWorkerFinished();

private:
    Controler();
    QList<ControlerThread*> threads();
    void startThread(ControlerThread& thread);
    // Ends an upload: the flag is set again, whatever stopped it.
    int endUpload(int result);
    bool takeStopRequest();

    UploadFileThread uploadThread;
    GetDeviceInfoThread deviceInfoThread;
    GetServerVersionThread serverVersionThread;
    ResetThread resetThread;
    CmdThread cmdThread;
    SetConfigThread setConfigThread;

    mutable std::mutex runFlagMutex;
    bool runFlag_ = true;
    bool uploadActive_ = false;

    mutable std::mutex deviceMutex;
    QString deviceModel_;
    QString devicePlatform_;
    DeviceVersionInfo deviceInfo_;
};
