/*
 * Sends a package file to the printer block by block. run() checks the file, announces the number
 * of blocks, passes each block to SystemFacade::upgrade and emits the progress after each accepted
 * one. The job id from the first acknowledgement stays in printerJob, goes along with the later
 * blocks and must not change. The path and the type are read inside the thread, so they have to be
 * set before it starts.
 */
#include "UpdateWorker.h"

#include "PageSupport.h"
#include "SetwrightApp.h"
#include "SystemFacade.h"

#include <QDebug>
#include <QFile>

void UpdateWorker::run() {
    qDebug() << "UpdateWorker  begin";
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "file " + filePath + " not found";
        emit jobFailed(kFileUnusable);
        return;
    }
    const qint64 size = file.size();
    if (size > kLargestFile) {
        qDebug() << "job file is too large";
        emit jobFailed(kFileUnusable);
        return;
    }
    if (size == 0) {
        // Nothing to install: an empty package is no upgrade.
        qDebug() << "job file is empty";
        emit jobFailed(kFileUnusable);
        return;
    }
    SystemFacade facade(pages::session(), SystemFacade::KeepProtocolVersion{});
    // Rounds up, so that a partial last block counts: 2621440 bytes give 3 blocks, exactly 1048576
    // bytes give 1.
    const int count = static_cast<int>((size + kBlockSize - 1) / kBlockSize);
    emit fileMesageNum(count);
    std::string printerJob;
    int index = 0;
    bool recorded = false;
    // Reused for every block at full size. After a shorter last read it still holds old bytes at
    // its end, which is why the length read is passed along.
    QByteArray buffer(static_cast<int>(kBlockSize), Qt::Uninitialized);
    while (!file.atEnd()) {
        const qint64 read = file.read(buffer.data(), kBlockSize);
        if (read <= 0) {
            qDebug() << "job file read failed:" << file.errorString();
            emit jobFailed(kFileUnusable);
            return;
        }
        const bool hasNextBlock = index < count - 1;
        qDebug() << "readBytes:" << read;
        // Kept for comparison, because upgrade can write a new id into printerJob.
        const std::string jobBefore = printerJob;
        const int result =
            facade.upgrade(pages::token(), buffer, hasNextBlock, index, printerJob, read, type);
        if (result < 0) {
            emit jobFailed(kNotSent);
            return;
        }
        // Recorded once, with the first block's result, be it accepted or refused. A block that
        // could not be sent has returned before this point.
        if (!recorded) {
            if (SetwrightApp* app = SetwrightApp::instance()) {
                app->recordOperation("upgrade", result, QStringLiteral("应用服务"));
            }
        }
        qDebug() << "systemUIte.upgrade ret:" << result;
        if (result != 0) {
            file.close();
            if (result == 10007) {
                emit userLocked();
            } else {
                emit jobFailed(result);
            }
            return;
        }
        // At index 0 the id may change from empty to the new one; from index 1 on it has to equal
        // the id held before the call.
        if (printerJob.empty() || (index > 0 && printerJob != jobBefore)) {
            qDebug() << "upgrade: the acknowledgement names another upload";
            emit jobFailed(kAnotherJob);
            return;
        }
        emit curfileMesageNum(index + 1);
        recorded = true;
        ++index;
    }
    file.close();
    if (index < count) {
        // The file ended before its size said it would.
        emit jobFailed(kFileUnusable);
        return;
    }
    qDebug() << "UpdateWorker end";
    emit finished();
}
