/*
 * Prepares the tool's start and its orderly end. decideTempFolder comes first, as its result and
 * the text in unusable are what takeInstanceLock works from. removeLeftoverCopies does not ask
 * whether a folder is still in use, so it belongs after the lock has been taken. For SIGTERM and
 * SIGHUP the handler writes a byte into a pipe, the event loop's notifier wakes takeSignal, and
 * quitTool cuts the printer calls and ends the loop.
 */
#include "ToolStartup.h"

#include "Controler.h"
#include "FolderWalk.h"
#include "ToolConfig.h"
#include "ToolMessageBoxes.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kLockFileName = "kelvadrin_Quintrel.lock";
const char* const kLeftoverPattern = "printtooltemp-*";
const int kQuitSignals[] = {SIGTERM, SIGHUP};

QString startupText(const char* text) {
    return QCoreApplication::translate("ToolStartup", text);
}

QString userName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The name found lies in buffer and is copied into a QString before buffer goes. A user id
    // without an entry also returns 0, but with found null; the number then stands for the name.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QString::number(uid);
}

// What the lock file tells of the copy that holds it.
struct LockHolder {
    qint64 pid = 0;
    QString user;
    QString host;
    bool running = false;
};

LockHolder lockHolder(const QLockFile& lock, const QString& path) {
    LockHolder holder;
    struct stat status {};
    // lstat looks at the name itself, so for a link the owner shown is the link's, not its
    // target's.
    if (::lstat(QFile::encodeName(path).constData(), &status) == 0) {
        holder.user = userName(status.st_uid);
    }
    QString application;
    // A lock file that cannot be read names no holder: pid stays 0 and running false, so it does
    // not count as a running copy.
    if (!lock.getLockInfo(&holder.pid, &holder.host, &application)) {
        holder.pid = 0;
        return holder;
    }
    // Another user's process answers EPERM; a copy on another host sharing the folder is believed.
    const bool here = holder.host.isEmpty() || holder.host == QSysInfo::machineHostName();
    // Signal 0 sends nothing and only tests whether the process exists. The pid must be above zero
    // because kill takes 0 as the caller's whole process group.
    holder.running =
        !here || (holder.pid > 0 && (::kill(static_cast<pid_t>(holder.pid), 0) == 0 || errno == EPERM));
    return holder;
}

// The tool's own text on the first line keeps the box plain text whatever the values after it
// hold: Qt only looks for markup up to the first line end.
void tell(QMessageBox::Icon icon, const QString& text) {
    qWarning() << "Quintrel does not start:" << text;
    const QString title = startupText("固件维护工具");
    if (icon == QMessageBox::Information) {
        showInformationBox(nullptr, title, text, QMessageBox::Ok);
    } else {
        showWarningBox(nullptr, title, text, QMessageBox::Ok);
    }
}

void tellAnotherCopyRuns(const LockHolder& holder) {
    qDebug() << "已运行中";
    QString text = startupText("固件维护工具已在运行，不能再启动一个。");
    if (holder.pid > 0) {
        text += QLatin1Char('\n') + startupText("进程：%1").arg(holder.pid);
    }
    if (!holder.user.isEmpty()) {
        text += QLatin1Char('\n') + startupText("用户：%1").arg(holder.user);
    }
    if (!holder.host.isEmpty()) {
        text += QLatin1Char('\n') + startupText("主机：%1").arg(holder.host);
    }
    tell(QMessageBox::Information, text);
}

void tellCannotBeMade(const QString& where, const QString& reason) {
    tell(QMessageBox::Warning, startupText("无法创建锁文件，固件维护工具不能启动。") + QLatin1Char('\n') +
                                   where + QLatin1Char('\n') + startupText("原因：%1").arg(reason));
}

// Global because a signal handler is given no object to work on; -1 while no pipe is open.
int signalWriteFd = -1;

void onQuitSignal(int number) {
    // The handler may interrupt code between a failed call and its look at errno, so the value is
    // put back. Apart from that it only calls write, which is allowed inside a signal handler.
    const int saved = errno;
    const char byte = static_cast<char>(number);
    // A full pipe already holds a quit.
    (void)::write(signalWriteFd, &byte, 1);
    errno = saved;
}

} // namespace

QString instanceLockPath(const QString& tempFolder) {
    return QDir(tempFolder).absoluteFilePath(QLatin1String(kLockFileName));
}

QString decideTempFolder(QString& unusable) {
    const QString folder = toolTempFolder();
    if (folder.isEmpty()) {
        const QByteArray asked = qgetenv("TMPDIR");
        unusable = asked.isEmpty() ? QStringLiteral("/tmp") : QFile::decodeName(asked);
        // Later calls of QDir::tempPath now fall back to /tmp. The empty result still stands, and
        // takeInstanceLock refuses the start with the folder that was asked for.
        qunsetenv("TMPDIR");
    }
    return folder;
}

InstanceLock takeInstanceLock(const QString& tempFolder, const QString& unusable, int waitMs,
                              std::unique_ptr<QLockFile>& lock) {
    if (tempFolder.isEmpty()) {
        tellCannotBeMade(startupText("临时文件夹：%1").arg(unusable),
                         startupText("临时文件夹不存在或不是绝对路径"));
        return InstanceLock::CannotBeMade;
    }
    const QString path = instanceLockPath(tempFolder);
    auto candidate = std::make_unique<QLockFile>(path);
    if (candidate->tryLock(waitMs)) {
        // QLockFile unlocks when it is destroyed, so the caller has to keep this object for as
        // long as the tool runs. On the other ways out lock is left as it was.
        lock = std::move(candidate);
        return InstanceLock::Held;
    }
    const QString where = startupText("文件：%1").arg(path);
    switch (candidate->error()) {
    // tryLock removes a stale lock file itself where it can, so this case means a live holder or a
    // file that could not be taken over.
    case QLockFile::LockFailedError: {
        const LockHolder holder = lockHolder(*candidate, path);
        if (holder.running) {
            tellAnotherCopyRuns(holder);
            return InstanceLock::AnotherCopyRuns;
        }
        // Left by a copy that has ended, in a file this user may not remove: another user's
        // in the shared folder, or no lock file of the tool's at all.
        tellCannotBeMade(
            where,
            startupText("锁文件已存在，但不属于正在运行的副本，且无法接管（所有者：%1）").arg(holder.user));
        return InstanceLock::CannotBeMade;
    }
    case QLockFile::PermissionError:
        tellCannotBeMade(where, startupText("没有在临时文件夹中创建文件的权限"));
        return InstanceLock::CannotBeMade;
    default:
        tellCannotBeMade(where, startupText("无法写入锁文件（磁盘已满或其他错误）"));
        return InstanceLock::CannotBeMade;
    }
}

void removeLeftoverCopies(const QString& tempFolder) {
    const QDir folder(tempFolder);
    const uid_t self = ::geteuid();
    const QStringList names = folder.entryList({QLatin1String(kLeftoverPattern)},
                                               QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        struct stat status {};
        // The name pattern can also match other users' folders in a shared temporary folder, and
        // an entry may have changed since it was listed. Only a real folder owned by the effective
        // user is removed.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            status.st_uid != self) {
            continue;
        }
        if (!removeTree(path)) {
            qWarning() << "cannot remove the leftover folder" << path;
        }
    }
}

QuitOnSignals::QuitOnSignals() {
    int fds[2];
    // Non-blocking at both ends: the handler must not hang on a full pipe, and the loop in
    // takeSignal ends because reading an empty pipe fails at once. Close-on-exec keeps the pipe
    // out of programs the tool starts.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "SIGTERM and SIGHUP end the tool at once: no pipe for them";
        return;
    }
    readFd_ = fds[0];
    signalWriteFd = fds[1];
    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::takeSignal);
    // The handlers are installed last, so that a signal arriving at once already finds the pipe
    // and its notifier.
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that a signal interrupts resume where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : kQuitSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

QuitOnSignals::~QuitOnSignals() {
    // Without a pipe no handler was installed, so there is nothing to undo.
    if (readFd_ < 0) {
        return;
    }
    // The default actions come back before the pipe is closed; a handler running later could
    // otherwise write into a descriptor already reused for something else. The notifier goes
    // before the descriptor it watches.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kQuitSignals) {
        ::sigaction(number, &action, nullptr);
    }
    delete notifier_;
    ::close(signalWriteFd);
    signalWriteFd = -1;
    ::close(readFd_);
}

void QuitOnSignals::takeSignal() {
    char bytes[16];
    // Several signals may have left several bytes. Any left unread would wake the notifier again,
    // and one quit answers them all.
    while (::read(readFd_, bytes, sizeof bytes) > 0) {
    }
    requested_ = true;
    quitTool();
}

void quitTool() {
    // No printer call holds the quit: those under way are cut, and nothing more goes out.
    Controler::cutCalls();
    // quit only tells the event loop to end and then returns, so the caller's remaining code still
    // runs.
    QCoreApplication::quit();
}
