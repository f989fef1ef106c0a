/*
 * Stand-alone helpers for the agent: text checks, data folders, clean-up of spool files, the
 * client certificate, network addresses and group membership. isCompletePjlJob relies on
 * waitFileStable before it reads the end of a file, and cancelSpooledJobs clears old markers
 * through removeFinishedJobFiles before it leaves new ones. importClientCertificate joins the pass
 * phrase lookup with the bundle loader and hands the result to HttpServices. Helpers that wait,
 * for a file or for ping, block the calling thread.
 */
#include "AgentUtils.h"

#include "ClientLog.h"
#include "HttpServices.h"
#include "SharedSettings.h"
#include "SupportedModel.h"
#include "Utils.h"
#include "widgets/MessageBoxes.h"

#include "DataSecurity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QThread>

#include "UniqueFd.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// Folders the agent shares with the print system's users.
void openToEveryone(const QString& folder) {
    ::chmod(QFile::encodeName(folder).constData(), 0777);
}

} // namespace

bool isIPv4Address(const QString& text) {
    // The anchors cover the whole text, so even a trailing line break fails. A last number of 254
    // passes; 255 does not, because the third alternative would take just "25" and leave a digit
    // over.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:((2[0-4]\\d|25[0-5]|[01]?\\d\\d?)\\.){3}(2[0-4]\\d|25[0-4]|[01]?\\d\\d?))\\z"));
    return pattern.match(text).hasMatch();
}

bool isSupportedModel(const QString& makeAndModel) {
    return !findModelInText(makeAndModel).model().isEmpty();
}

QString defaultUserPassword() {
    const QByteArray decoded =
        ds::DataSecurity::decode(QStringLiteral("MD5"), QByteArrayLiteral("defaultUser"), QByteArray());
    // The text ends at the first NUL byte; indexOf gives -1 when there is none, and then the whole
    // array is used.
    const int end = decoded.indexOf('\0');
    return QString::fromUtf8(end < 0 ? decoded : decoded.left(end));
}

QString agentAppDataDir() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                           QStringLiteral("/Ozmira/Marlowen/");
    // A folder that is already there keeps the permissions it has.
    if (QFileInfo::exists(folder)) {
        return folder;
    }
    if (!QDir().mkpath(folder)) {
        return QString();
    }
    // mkpath creates with the process's umask applied, which chmod is not subject to. The parents
    // mkpath made along the way keep their ordinary permissions.
    openToEveryone(folder);
    return folder;
}

QString printerDataSpoolDir() {
    // Completed with the program's folder once: completing the stored text on every call would put
    // the program's folder in front again each time.
    static const QString folder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../data/printerdata/spool/");
    // Checked on each call although the path is fixed, so a folder removed while the agent runs is
    // made again.
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            return QString();
        }
        openToEveryone(folder);
    }
    logOperation("printerDataSpoolDir", QStringLiteral("=======SPOOL DIR:") + folder);
    return folder;
}

void deleteFiles(const QString& folder, const QStringList& fileNames, int attempts, int pauseMs) {
    for (const QString& name : fileNames) {
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // A file that does not exist counts as a failed attempt as well. With the default 10
            // attempts and 2000 ms, one name that cannot be removed holds the caller for nine
            // pauses, 18 seconds; there is no pause after the last attempt.
            if (QFile::remove(QDir(folder).filePath(name))) {
                logOperation("deleteFiles", QStringLiteral("file remove : ") + name);
                break;
            }
            logOperation("deleteFiles", QStringLiteral("file remove error : ") + name);
            if (attempt + 1 < attempts) {
                QThread::msleep(static_cast<unsigned long>(pauseMs));
            }
        }
    }
}

bool removePath(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    // exists() follows links and is false for a link whose target is gone; the second test lets
    // such a link be removed.
    if (!info.exists() && !info.isSymLink()) {
        return false;
    }
    // A link to a folder is removed as a link below, so the contents of its target are not
    // touched.
    if (info.isDir() && !info.isSymLink()) {
        return QDir(path).removeRecursively();
    }
    return QFile::remove(path);
}

void removeFinishedJobFiles(const QString& folder) {
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Size);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        if (name.endsWith(QLatin1String(".Cancelled")) || name.endsWith(QLatin1String(".Completed")) ||
            name.endsWith(QLatin1String(".Failed"))) {
            QFile::remove(file.absoluteFilePath());
        }
    }
}

void cancelSpooledJobs(const QString& folder) {
    // The text is appended directly, which is why folder has to end in "/": "spool/" becomes
    // "spool/../", but "spool" would become "spool../".
    const QString parent = folder + QStringLiteral("../");
    removeFinishedJobFiles(parent);
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Size);
    // A job needs its own file and its ticket, so fewer than two files cannot hold a complete
    // pair.
    if (files.size() < 2) {
        return;
    }
    for (const QFileInfo& file : files) {
        // The ticket's name is the whole job name plus ".xml": "a.pcl" goes with "a.pcl.xml". The
        // ticket is in the list too, but there is no "a.pcl.xml.xml" for it, so it is passed over.
        // A job whose ticket has not arrived yet is left alone.
        const QString ticket = file.absoluteFilePath() + QStringLiteral(".xml");
        if (!QFileInfo::exists(ticket)) {
            continue;
        }
        QFile::remove(file.absoluteFilePath());
        QFile::remove(ticket);
        // "a.pcl" leaves the marker "a.Cancelled", which a later removeFinishedJobFiles on the
        // parent folder clears away.
        QString marker = file.fileName();
        marker.replace(QLatin1String(".pcl"), QLatin1String(".Cancelled"));
        // Into a regular file at the name only: a link planted there would have the text written
        // wherever it points.
        const UniqueFd markerFile(::open(QFile::encodeName(parent + marker).constData(),
                                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        struct stat status {};
        // The check is made on the open descriptor, not on the name, so what is tested is the very
        // file that is written.
        if (markerFile.valid() && ::fstat(markerFile.get(), &status) == 0 && S_ISREG(status.st_mode)) {
            [[maybe_unused]] const ssize_t written = ::write(markerFile.get(), "Cancelled", 9);
        }
    }
}

namespace {

// The spool folder is open to every user: only a regular file that stands at the name counts, and
// it is never opened in a way that waits (a pipe) or follows a link elsewhere.
UniqueFd openSpoolFile(const QString& path) {
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    // Closing the descriptor here lets callers test valid() alone to know that they hold a regular
    // file.
    if (fd.valid() && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) {
        fd.reset();
    }
    return fd;
}

} // namespace

bool waitFileStable(const QString& path, int pauseMs) {
    // Starting from 0 makes an empty file count as stable at the first look, without a pause. A
    // file seen at 100, 250 and 250 bytes gives true after two pauses.
    qint64 previous = 0;
    for (;;) {
        // Opened by name again in each round, so a file that has been removed or replaced by a
        // link in the meantime ends the wait with false. There is no limit on the rounds while the
        // file keeps growing.
        const UniqueFd fd = openSpoolFile(path);
        struct stat status {};
        if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
            return false;
        }
        const qint64 size = status.st_size;
        if (size == previous) {
            return true;
        }
        if (size < previous) {
            return false;
        }
        previous = size;
        QThread::msleep(static_cast<unsigned long>(pauseMs));
    }
}

bool isCompletePjlJob(const QString& path, int pauseMs) {
    if (!waitFileStable(path, pauseMs)) {
        return false;
    }
    const UniqueFd fd = openSpoolFile(path);
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0) {
        return false;
    }
    char tail[9] = {};
    // Nine bytes leave room for the escape character that leads the eight-character command; the
    // comparison covers just the eight. A 1000-byte file is read from offset 991, a file shorter
    // than nine bytes from 0. An empty file yields no bytes and so false.
    const qint64 at = qMax<qint64>(0, status.st_size - 9);
    const ssize_t got = ::pread(fd.get(), tail, sizeof tail, static_cast<off_t>(at));
    return got > 0 && QByteArray(tail, static_cast<int>(got)).endsWith(QByteArrayLiteral("%-12345X"));
}

QString clientCertificatePassphrase() {
    const QString path = SharedSettings::defaultPath();
    // A missing file gives the same empty text as a value that is not set, and
    // importClientCertificate then tries the bundle with an empty pass phrase.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return QString();
    }
    QSettings file(path, QSettings::IniFormat);
    return file.value(QStringLiteral("client_certificate_passphrase")).toString();
}

CertificateResult loadClientCertificate(const QString& path, const QString& passphrase,
                                        QSslConfiguration& configuration) {
    QFile bundle(path);
    if (!bundle.open(QIODevice::ReadOnly)) {
        return CertificateResult::Missing;
    }
    QSslKey key;
    QSslCertificate certificate;
    QList<QSslCertificate> authorities;
    if (!QSslCertificate::importPkcs12(&bundle, &key, &certificate, &authorities, passphrase.toUtf8())) {
        return CertificateResult::NotImported;
    }
    // The caller's configuration is written from here on, so after Missing or NotImported it is
    // unchanged.
    configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The printers' web service speaks TLS 1.0.
    configuration.setProtocol(QSsl::TlsV1_0);
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // This replaces the default authorities: the peer is checked against those in the bundle, not
    // those of the system.
    configuration.setCaCertificates(authorities);
    return CertificateResult::Imported;
}

void importClientCertificate() {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/client.p12");
    logOperation("importClientCertificate", path);
    QSslConfiguration configuration;
    const CertificateResult result =
        loadClientCertificate(path, clientCertificatePassphrase(), configuration);
    if (result != CertificateResult::Imported) {
        qv::MessageBoxRequest box;
        box.icon = QMessageBox::Critical;
        box.title = QStringLiteral("数字证书");
        box.text = result == CertificateResult::Missing ? QStringLiteral("数字证书不存在！")
                                                        : QStringLiteral("数字证书导入失败！");
        box.buttons = QStringList{QStringLiteral("确定")};
        qv::MessageBoxes::show(box);
        // exit does not return, so the web client is given a configuration only after a successful
        // import.
        std::exit(1);
    }
    HttpServices::setSslConfiguration(configuration);
}

bool pingHost(const QString& host) {
    // The host is one argument of its own, never an option of ping.
    if (host.isEmpty() || host.startsWith(QLatin1Char('-'))) {
        return false;
    }
    QProcess ping;
    ping.start(QStringLiteral("ping"), {QStringLiteral("-s"), QStringLiteral("1"), QStringLiteral("-c"),
                                        QStringLiteral("1"), QStringLiteral("--"), host});
    if (!ping.waitForStarted(30000)) {
        return false;
    }
    // The result is not looked at: after 30 seconds whatever ping has printed so far is judged,
    // and a ping still running is killed when the QProcess is destroyed.
    ping.waitForFinished(30000);
    const QString output = QString::fromLocal8Bit(ping.readAllStandardOutput());
    // A reply line carries the "ttl" field, so its presence stands for an answer; ping's exit
    // status plays no part.
    return output.contains(QLatin1String("ttl")) || output.contains(QLatin1String("TTL"));
}

namespace {

QStringList interfaceAddresses(bool withMac) {
    QStringList addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        // One entry is added per address, so an interface with two IPv4 addresses appears twice,
        // with the same hardware address.
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) {
                continue;
            }
            addresses << (withMac ? entry.ip().toString() + QLatin1Char('/') + interface.hardwareAddress()
                                  : entry.ip().toString());
        }
    }
    return addresses;
}

} // namespace

QStringList localIpv4Addresses() {
    return interfaceAddresses(false);
}

QStringList localIpv4AddressesWithMac() {
    return interfaceAddresses(true);
}

QString getCurrentUserName() {
    return currentUserName();
}

bool isLpadminMember(const QString& user) {
    const QByteArray name = user.toUtf8();
    // The C library owns both records and may overwrite them at the next lookup of the same kind,
    // so they are used right away and not kept.
    const passwd* account = ::getpwnam(name.constData());
    const group* lpadmin = ::getgrnam("lpadmin");
    if (account == nullptr || lpadmin == nullptr) {
        return false;
    }
    const gid_t wanted = lpadmin->gr_gid;
    // 64 is a first guess at the number of groups. For a user in 70 groups the first getgrouplist
    // fails and sets count to 70; the vector grows to that and the second call fits. Passing
    // pw_gid puts the primary group into the list.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(name.constData(), account->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(name.constData(), account->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    // Cut down to the number filled in, for example from 64 to 3. The unused entries are zeros and
    // would otherwise be compared as group 0.
    groups.resize(static_cast<size_t>(count));
    for (gid_t id : groups) {
        if (id == wanted) {
            return true;
        }
    }
    return false;
}
