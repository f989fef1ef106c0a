/*
 * Gives agent tests and benches a controlled setting: a fixed model list, a private CUPS
 * scheduler, recorded discovery signals and USB links led to a simulator. CupsSandbox redirects
 * libcups through environment variables of the whole process, so it has to exist before the code
 * under test asks CUPS anything. It remembers the queues it made, so that removeAllQueues can take
 * them away again. DiscoveryRecorder collects signals in the emitting thread under a lock. The
 * remaining functions write fault scenarios for the simulator and read thread figures from the
 * kernel.
 */
#include "AgentTestSupport.h"

#include "Connector.h"
#include "ListenPrinterInfo.h"
#include "SimulatorProcess.h"
#include "SupportedModel.h"
#include "UsbStandInDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cups/cups.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so all of them
// are static. An application that already exists is left in place.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "agent-test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        static QCoreApplication application(argc, argv);
    }
}

void useTestModels() {
    // The list is the three test models whatever came before: a repeated test starts from it again.
    clearSupportedModels();
    const auto add = [](const char* pid, const char* model, bool toner) {
        SupportedModel entry;
        entry.setVid(QStringLiteral("3c1a"));
        entry.setPid(QString::fromLatin1(pid));
        entry.setModel(QString::fromLatin1(model));
        entry.setSupportToner(toner);
        addSupportedModel(entry);
    };
    add("0503", "TX4460dn", true);
    add("0501", "TX8150dn", true);
    // The one entry without toner, so that tests have a model for that case as well.
    add("0505", "TX2000n", false);
}

CupsSandbox::CupsSandbox() {
    // Short: the scheduler's domain socket path must fit in sun_path.
    char pattern[] = "/tmp/qvagent-cups-XXXXXX";
    // mkdtemp writes the folder's real name into pattern. On failure dir_ stays empty, which tells
    // the destructor that there is nothing to stop or delete.
    if (mkdtemp(pattern) == nullptr) {
        lastError_ = QStringLiteral("cannot make the sandbox folder");
        return;
    }
    dir_ = QString::fromLocal8Bit(pattern);
    // Set for the whole process and inherited by the programs that run() starts, so lpadmin and
    // lpoptions reach the same scheduler. The destructor does not put the old values back.
    qputenv("CUPS_SERVER", (dir_ + QStringLiteral("/cupsd.sock")).toLocal8Bit());
    qputenv("HOME", (dir_ + QStringLiteral("/home")).toLocal8Bit());
    // These would let the developer's own user name or default printer into the results.
    qunsetenv("CUPS_USER");
    qunsetenv("LPDEST");
    qunsetenv("PRINTER");
    // libcups keeps the server it first read for each thread: this thread reads the new one (a test
    // program repeated starts a sandbox of its own each time).
    cupsSetServer(nullptr);
    running_ = run(QStringLiteral(QV_CUPS_SANDBOX), {QStringLiteral("start"), dir_});
}

CupsSandbox::~CupsSandbox() {
    // A stopped process does not act on a request to end until it is continued, so the scheduler
    // is woken before the stop script runs.
    if (paused_) {
        resume();
    }
    if (!dir_.isEmpty()) {
        run(QStringLiteral(QV_CUPS_SANDBOX), {QStringLiteral("stop"), dir_});
        QDir(dir_).removeRecursively();
    }
}

bool CupsSandbox::signalScheduler(int signal) {
    QFile pidFile(dir_ + QStringLiteral("/cupsd.pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        lastError_ = QStringLiteral("no cupsd.pid");
        return false;
    }
    const pid_t pid = static_cast<pid_t>(pidFile.readAll().trimmed().toLong());
    // Text that is not a number reads as 0, and kill() takes 0 or a negative number as a whole
    // group of processes, this one's own included for 0. Such values are therefore refused before
    // the call.
    if (pid <= 0 || ::kill(pid, signal) != 0) {
        lastError_ = QStringLiteral("cannot signal cupsd");
        return false;
    }
    return true;
}

// The stopped scheduler keeps its socket open, so clients meet a server that does not answer
// rather than one that is gone.
bool CupsSandbox::pause() {
    paused_ = signalScheduler(SIGSTOP);
    return paused_;
}

bool CupsSandbox::resume() {
    const bool resumed = signalScheduler(SIGCONT);
    // Stays paused when the signal failed, so that the destructor tries once more.
    paused_ = paused_ && !resumed;
    return resumed;
}

// True only for a normal exit with code 0. lastError_ receives the program's whole output even on
// success, so it means something only after a failure. A program that cannot start also ends in
// the branch for one that did not finish.
bool CupsSandbox::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        lastError_ = program + QStringLiteral(" did not finish");
        return false;
    }
    lastError_ = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool CupsSandbox::addQueue(const QString& name, const QString& uri, const QString& makeAndModel) {
    QFile driver(QStringLiteral(QV_DRIVER_PPD));
    if (!driver.open(QIODevice::ReadOnly)) {
        lastError_ = QStringLiteral("no driver PPD");
        return false;
    }
    QString ppd = QString::fromUtf8(driver.readAll());
    // CUPS takes a queue's make and model from the PPD's NickName. The text must match the
    // driver's line exactly; otherwise the PPD goes in unchanged and the queue carries the
    // driver's own name.
    ppd.replace(QStringLiteral("*NickName: \"Ozmira Secure Laser Printer\""),
                QStringLiteral("*NickName: \"%1\"").arg(makeAndModel));
    const QString path = dir_ + QStringLiteral("/") + name + QStringLiteral(".ppd");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write(ppd.toUtf8());
    file.close();
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, before it
    // lpadmin would read it as a request for encryption.
    if (!run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-E"),
                                         QStringLiteral("-v"), uri, QStringLiteral("-P"), path})) {
        return false;
    }
    queues_ << name;
    return true;
}

// Writes all queues into printers.conf at once instead of running lpadmin for each. The scheduler
// has to be down meanwhile, since it reads the file at start and rewrites it from memory. Names
// and URIs pair up by index, and lists of different length are refused before anything is stopped.
// These queues get no PPD, only the MakeModel line.
bool CupsSandbox::addQueues(const QStringList& names, const QStringList& uris, const QString& makeAndModel) {
    if (names.size() != uris.size() ||
        !run(QStringLiteral(QV_CUPS_SANDBOX), {QStringLiteral("stop"), dir_})) {
        return false;
    }
    QFile printers(dir_ + QStringLiteral("/conf/printers.conf"));
    if (!printers.open(QIODevice::Append | QIODevice::Text)) {
        lastError_ = QStringLiteral("cannot write printers.conf");
        return false;
    }
    QTextStream out(&printers);
    for (int i = 0; i < names.size(); ++i) {
        out << "<Printer " << names[i] << ">\nInfo " << names[i] << "\nMakeModel " << makeAndModel
            << "\nDeviceURI " << uris[i] << "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n";
    }
    // The stream buffers its text, so it is flushed before the file closes and the scheduler reads
    // it.
    out.flush();
    printers.close();
    running_ = run(QStringLiteral(QV_CUPS_SANDBOX), {QStringLiteral("start"), dir_});
    if (running_) {
        queues_ << names;
    }
    return running_;
}

bool CupsSandbox::setUri(const QString& name, const QString& uri) {
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-v"), uri});
}

bool CupsSandbox::removeQueue(const QString& name) {
    queues_.removeAll(name);
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
}

// CUPS has no separate command for an instance: saving an option for name/instance creates it. The
// copies option is there to have something to save.
bool CupsSandbox::addInstance(const QString& name, const QString& instance) {
    return run(QStringLiteral("lpoptions"), {QStringLiteral("-p"), name + QLatin1Char('/') + instance,
                                             QStringLiteral("-o"), QStringLiteral("copies=2")});
}

void CupsSandbox::removeAllQueues() {
    // Thousands of queues (addQueues) go with the scheduler stopped, as they came.
    if (queues_.size() > 100 && run(QStringLiteral(QV_CUPS_SANDBOX), {QStringLiteral("stop"), dir_})) {
        QFile::remove(dir_ + QStringLiteral("/conf/printers.conf"));
        QDir(dir_ + QStringLiteral("/conf/ppd")).removeRecursively();
        QDir().mkpath(dir_ + QStringLiteral("/conf/ppd"));
        queues_.clear();
        running_ = run(QStringLiteral(QV_CUPS_SANDBOX), {QStringLiteral("start"), dir_});
    }
    // Goes over a copy, because removeQueue takes the name out of queues_ during the loop.
    for (const QString& name : QStringList(queues_)) {
        removeQueue(name);
    }
    QFile::remove(dir_ + QStringLiteral("/home/.cups/lpoptions"));
}

// Direct connections record a signal before the emit returns and need no event loop in the test;
// the lock covers emits from another thread. The lambdas hold this recorder's address but are tied
// to discovery's lifetime, so the recorder must outlive discovery's last signal.
DiscoveryRecorder::DiscoveryRecorder(ListenPrinterInfo& discovery) {
    QObject::connect(
        &discovery, &ListenPrinterInfo::sigAddPrinter, &discovery,
        [this](const QString& name) {
            QMutexLocker hold(&lock_);
            added_ << name;
        },
        Qt::DirectConnection);
    QObject::connect(
        &discovery, &ListenPrinterInfo::sigAddUSBPrinter, &discovery,
        [this](const QString& name, const QString& id) {
            QMutexLocker hold(&lock_);
            addedUsb_ << qMakePair(name, id);
        },
        Qt::DirectConnection);
    QObject::connect(
        &discovery, &ListenPrinterInfo::sigRemovePrinter, &discovery,
        [this](const QString& name) {
            QMutexLocker hold(&lock_);
            removed_ << name;
        },
        Qt::DirectConnection);
}

QStringList DiscoveryRecorder::added() const {
    QMutexLocker hold(&lock_);
    return added_;
}

QList<QPair<QString, QString>> DiscoveryRecorder::addedUsb() const {
    QMutexLocker hold(&lock_);
    return addedUsb_;
}

QStringList DiscoveryRecorder::removed() const {
    QMutexLocker hold(&lock_);
    return removed_;
}

void DiscoveryRecorder::clear() {
    QMutexLocker hold(&lock_);
    added_.clear();
    addedUsb_.clear();
    removed_.clear();
}

// Leads every USB printer to the same simulator, whatever its ids or serial. It holds for the
// whole process until useLibusb takes it back.
void useUsbStandIn(const std::string& address, int port) {
    PrinterContext::setUsbConnectorMaker([address, port](const QString&, const QString&, const QString&,
                                                         uint16_t, uint16_t, bool nonblocking) {
        return std::make_shared<UsbConnector>(
            std::make_shared<UsbStandInDevice>(address, port, nonblocking, 2000));
    });
}

void useLibusb() {
    PrinterContext::setUsbConnectorMaker(nullptr);
}

// printerErrors goes into the JSON as it stands, so it must itself be valid JSON, such as [] for
// none. Black is at 1500 of 3000, half full, and cyan at 20 of 200, a tenth. The temporary stream
// closes at the end of its statement, so the file is complete when the path is returned.
std::string writeTwoTonerScenario(const std::string& folder, const char* printerErrors) {
    const std::string scenario = folder + "/two-toners.json";
    std::ofstream(scenario)
        << R"({"state":{"printerStatus":3,"printerErrors":)" << printerErrors
        << R"(,"deviceInfo":{"model":"Ozmira TX4460dn","tonerGroup":)"
           R"({"toners":[{"tonerColor":"black","maxCapacity":3000,"suppliesLevel":1500},)"
           R"({"tonerColor":"cyan","maxCapacity":200,"suppliesLevel":20}]}}},"faults":[]})";
    return scenario;
}

// Stalls the login call alone, where writeStallingScenario names every method with its asterisk.
std::string writeStallingLoginScenario(const std::string& folder, int seconds) {
    const std::string scenario = folder + "/stalling-login.json";
    std::ofstream(scenario) << R"({"faults":[{"method":"login","action":"stall","seconds":)" << seconds
                            << R"(,"times":-1}]})";
    return scenario;
}

std::string writeStallingScenario(const std::string& folder, int seconds) {
    const std::string scenario = folder + "/stalling.json";
    std::ofstream(scenario) << R"({"faults":[{"method":"*","action":"stall","seconds":)" << seconds
                            << R"(,"times":-1}]})";
    return scenario;
}

// Counts over all the error output so far, so a test compares it with an earlier count to see new
// stalls.
int stallsBegun(const SimulatorProcess& printer) {
    return QString::fromStdString(printer.standardError()).count(QStringLiteral("stalling "));
}

// The kernel's thread id, the number that names the thread's folder under /proc/self/task, as
// voluntaryContextSwitches needs it.
pid_t currentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The total since the thread began; the difference of two readings tells how often it gave up the
// processor in between. Gives -1 when the thread is gone or the line is missing.
long voluntaryContextSwitches(pid_t thread) {
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Matching at the start of the line keeps out nonvoluntary_ctxt_switches, which contains
        // the same words.
        if (line.startsWith("voluntary_ctxt_switches:")) {
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
        }
    }
    return -1;
}
