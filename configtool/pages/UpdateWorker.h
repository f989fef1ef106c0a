#pragma once

#include <QString>
#include <QThread>

// Uploads an upgrade package to the printer in blocks of 1 MiB on a thread of its own. It ends
// with exactly one of finished(), jobFailed() or userLocked().
class UpdateWorker : public QThread {
    Q_OBJECT

public:
    static constexpr qint64 kBlockSize = 1048576;
    static constexpr qint64 kLargestFile = 1073741824;
    // A block that could not be sent at all.
    static constexpr int kNotSent = -10001;
    // A block's acknowledgement without the upload's job id (empty, or another than the first
    // acknowledgement's): the printer took the block for another upload.
    static constexpr int kAnotherJob = -10002;
    // The package cannot be used: missing, unreadable, empty or larger than 1 GiB.
    static constexpr int kFileUnusable = -10003;

    explicit UpdateWorker(QObject* parent = nullptr) : QThread(parent) {}

    void setJobID(const QString& id) { jobID = id; }
    void setFilePath(const QString& path) { filePath = path; }
    void setType(int value) { type = value; }

signals:
    void jobFailed(int code);
    void fileMesageNum(int count);
    void curfileMesageNum(int accepted);
    void userLocked();
    // The whole file was accepted; hides QThread::finished, which follows whatever the outcome.
    void finished();

protected:
    void run() override;

private:
    QString jobID;
    QString filePath;
    int type = 0;
};
