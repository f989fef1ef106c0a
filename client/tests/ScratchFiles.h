#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Files of a test, written into one temporary folder that goes with the object.
class ScratchFiles {
public:
    // A new file with the content; its path.
    QString write(const QByteArray& content) {
        const QString path = dir_.filePath(QString("file-%1").arg(++count_));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(content);
        }
        return path;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};
