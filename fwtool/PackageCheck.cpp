#include "PackageCheck.h"

#include "ToolConfig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>

namespace {

const char* const kTarProgram = "tar";
constexpr qint64 kCopyChunk = 1 << 20;

// Runs a program with its arguments (no shell) and waits: its exit code, -1 when it did not run.
int runProgram(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(output != nullptr ? QProcess::SeparateChannels
                                                    : QProcess::ForwardedErrorChannel);
    if (output == nullptr) {
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        return -1;
    }
    if (output != nullptr) {
        // Read as it comes, so that a long listing never fills the pipe.
        while (process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(1000);
            output->append(process.readAllStandardOutput());
        }
        output->append(process.readAllStandardOutput());
    }
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process.exitCode();
}

// Walks what tar unpacked without following links: owner access on every folder and file so that
// the check can read and the removal can delete; false on a link or anything not a file or folder.
bool settleUnpacked(const QString& folder) {
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) {
            qDebug() << "package member is a link:" << entry.filePath();
            return false;
        }
        if (entry.isDir()) {
            if (!settleUnpacked(entry.filePath())) {
                return false;
            }
        } else if (entry.isFile()) {
            QFile::setPermissions(entry.filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else {
            qDebug() << "package member is no regular file:" << entry.filePath();
            return false;
        }
    }
    return true;
}

bool removeTree(const QString& path) {
    const QFileInfo top(path);
    if (top.isSymLink() || !top.isDir()) {
        return QFile::remove(path);
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        removeTree(entry.filePath());
    }
    return QDir().rmdir(path);
}

bool isPayloadName(const QString& name) {
    return name.endsWith(QLatin1String(".cry"), Qt::CaseInsensitive);
}

bool isSignatureName(const QString& name) {
    return name.endsWith(QLatin1String(".sign"), Qt::CaseInsensitive);
}

QString stem(const QString& name) {
    return name.left(name.lastIndexOf(QLatin1Char('.')));
}

// A payload or signature below the top level would reach the printer unchecked.
bool hasNestedSignedFiles(const QString& folder) {
    const QFileInfoList folders =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& sub : folders) {
        const QFileInfoList entries =
            QDir(sub.filePath())
                .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (entry.isFile() && (isPayloadName(entry.fileName()) || isSignatureName(entry.fileName()))) {
                return true;
            }
        }
        if (hasNestedSignedFiles(sub.filePath())) {
            return true;
        }
    }
    return false;
}

bool copyFile(QFile& source, const QString& target) {
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return false;
    }
    QByteArray chunk;
    while (!(chunk = source.read(kCopyChunk)).isEmpty()) {
        if (out.write(chunk) != chunk.size()) {
            return false;
        }
    }
    if (source.error() != QFileDevice::NoError || !out.flush()) {
        return false;
    }
    out.close();
    return QFile::setPermissions(target, QFileDevice::ReadOwner);
}

} // namespace

PrivateFolder::PrivateFolder(const QString& prefix) {
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = QFile::decodeName(pattern);
    }
}

PrivateFolder::~PrivateFolder() {
    if (isValid()) {
        removeTree(path_);
    }
}

CheckedPackage::CheckedPackage(std::unique_ptr<PrivateFolder> folder, QString originalPath, QString copyPath)
    : folder_(std::move(folder)), originalPath_(std::move(originalPath)), copyPath_(std::move(copyPath)) {}

bool isSafeMemberName(const QString& name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/'))) {
        return false;
    }
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}

int extractPackage(const QString& path, const QString& folder) {
    if (path.isEmpty() || folder.isEmpty()) {
        return 8;
    }
    qDebug() << "Extrating " + path + " to " + folder + " ...";
    if (!path.endsWith(QLatin1String(".tar.gz"))) {
        qDebug() << "Extract error:unknown file format,mast be '.tar.gz'";
    }
    // Names as stored (-P), so that absolute and "../" members show; a ":" is never a remote host.
    QByteArray listing;
    int code = runProgram(
        QLatin1String(kTarProgram),
        {QStringLiteral("--force-local"), QStringLiteral("-P"), QStringLiteral("-tzf"), path}, &listing);
    if (code != 0) {
        qDebug() << "tar returns error code:" << code;
        return 8;
    }
    for (const QByteArray& line : listing.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        if (!isSafeMemberName(QFile::decodeName(line))) {
            qDebug() << "package member outside the unpack folder:" << line;
            return 8;
        }
    }
    qDebug() << "start to ungzip " + path + " ...";
    code = runProgram(QLatin1String(kTarProgram),
                      {QStringLiteral("--force-local"), QStringLiteral("--no-same-owner"),
                       QStringLiteral("--no-same-permissions"), QStringLiteral("-xzf"), path,
                       QStringLiteral("-C"), folder});
    if (code != 0) {
        qDebug() << "tar returns error code:" << code;
        return 8;
    }
    return settleUnpacked(folder) ? 0 : 8;
}

bool listSignedPayloads(const QString& folder, QStringList& signatures, QStringList& payloads) {
    const QDir dir(folder);
    if (!dir.exists()) {
        return false;
    }
    // Hidden files too: a hidden payload is uploaded like any other.
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.sign"), QStringLiteral("*.cry")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const int order = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.fileName() < b.fileName();
    });
    QStringList foundSignatures;
    QStringList foundPayloads;
    bool complete = files.size() % 2 == 0 && !hasNestedSignedFiles(folder);
    for (int i = 0; complete && i + 1 < files.size(); i += 2) {
        const QString payload = files.at(i).fileName();
        const QString signature = files.at(i + 1).fileName();
        complete = isPayloadName(payload) && isSignatureName(signature) && stem(payload) == stem(signature);
        foundPayloads.append(files.at(i).absoluteFilePath());
        foundSignatures.append(files.at(i + 1).absoluteFilePath());
    }
    if (complete) {
        signatures.append(foundSignatures);
        payloads.append(foundPayloads);
    } else {
        qDebug() << "package holds a payload or a signature without its partner";
    }
    return true;
}

int verifySignature(const QString& signature, const QString& payload) {
    return runProgram(readOpensslProgram(),
                      {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"),
                       readKeyFile(), QStringLiteral("-signature"), signature, payload});
}

void ParseInfoFile::parse(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return;
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const QStringList sides = line.split(QLatin1Char('='));
        if (sides.size() != 2) {
            continue;
        }
        const QStringList names = sides.at(0).split(QStringLiteral("__"));
        if (names.size() != 2) {
            continue;
        }
        QString value = sides.at(1);
        value.remove(QLatin1Char('"'));
        sections_[names.at(0)][names.at(1)] = value;
    }
}

QString ParseInfoFile::value(const QString& section, const QString& key) const {
    return sections_.value(section).value(key);
}

void ParseInfoFile::dump() const {
    for (auto section = sections_.cbegin(); section != sections_.cend(); ++section) {
        qDebug().noquote() << section.key();
        for (auto entry = section->cbegin(); entry != section->cend(); ++entry) {
            qDebug().noquote() << "    " + entry.key() + " = " + entry.value();
        }
    }
}

int mapPackageInfo(const QString& infoPath, DeviceVersionInfo& info) {
    const QStringList f = readGroupValues(QStringLiteral("FIRMWARE"));
    ParseInfoFile parsed;
    parsed.parse(infoPath);
    if (f.size() < 5) {
        return 1;
    }
    const auto addPartitions = [&](const QStringList& keys) {
        const int count = parsed.value(keys.at(0), keys.at(1)).toInt();
        for (int k = 1; k <= count; ++k) {
            const QString section = keys.at(0) + QString::number(k);
            FirmwarePartition partition;
            partition.detail = parsed.value(section, keys.at(2));
            partition.version = parsed.value(section, keys.at(3));
            partition.name = parsed.value(section, keys.at(4));
            info.firmware.insert(partition.name, partition);
        }
    };
    info.oneRom = parsed.value(f.at(0), f.at(3));
    addPartitions(f);
    const QStringList i = readGroupValues(QStringLiteral("IMAGE"));
    if (i.size() < 5) {
        return 1;
    }
    addPartitions(i);
    const QStringList m = readGroupValues(QStringLiteral("MODEL"));
    if (m.size() == 2 || m.size() == 3) {
        info.model = parsed.value(m.at(0), m.at(1));
    }
    if (m.size() == 3) {
        info.platform = parsed.value(m.at(0), m.at(2));
    }
    const QStringList c = readGroupValues(QStringLiteral("CONFIGFILE"));
    if (c.size() >= 2) {
        info.configFile = parsed.value(c.at(0), c.at(1));
    }
    return 0;
}

bool removeDirectory(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo folder(path);
    if (!folder.exists() && !folder.isSymLink()) {
        return true;
    }
    return removeTree(path);
}

int verifyPackage(const QString& path, DeviceVersionInfo& info,
                  std::shared_ptr<const CheckedPackage>* checked) {
    if (path.isEmpty()) {
        return 1;
    }
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        return 1;
    }
    // Everything happens in a folder of this check's own: the copy that is checked and uploaded,
    // and the unpacked members beside it.
    auto folder = std::make_unique<PrivateFolder>();
    if (!folder->isValid()) {
        qDebug() << "cannot make a private folder in" << QDir::tempPath();
        return 8;
    }
    const QString copyFolder = folder->path() + QStringLiteral("/package");
    const QString unpackFolder = folder->path() + QStringLiteral("/unpacked");
    const QString copy = copyFolder + QLatin1Char('/') + QFileInfo(path).fileName();
    if (!QDir().mkdir(copyFolder) || !QDir().mkdir(unpackFolder) || !copyFile(source, copy)) {
        qDebug() << "cannot copy the package" << path;
        return 8;
    }
    source.close();
    if (extractPackage(copy, unpackFolder) != 0) {
        return 8;
    }
    if (!QFileInfo(readKeyFile()).isFile()) {
        return 12;
    }
    QStringList signatures;
    QStringList payloads;
    listSignedPayloads(unpackFolder, signatures, payloads);
    const QString infoPath = unpackFolder + QLatin1Char('/') + readPartitionInfoFile();
    if (payloads.isEmpty()) {
        return 9;
    }
    for (int n = 0; n < payloads.size(); ++n) {
        if (verifySignature(signatures.at(n), payloads.at(n)) != 0) {
            return 9;
        }
    }
    mapPackageInfo(infoPath, info);
    removeDirectory(unpackFolder);
    if (checked != nullptr) {
        *checked = std::make_shared<const CheckedPackage>(std::move(folder), path, copy);
    }
    return 0;
}
