#pragma once

#include "PrinterContext.h"

#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ListenPrinterInfo;
class SimulatorProcess;

// A QCoreApplication for the whole test program (timers, queued calls, the web client).
void ensureApplication();

// The models of the tests' config.json, entered once into the process-wide list:
// "TX4460dn" (3c1a:0503, toner), "TX8150dn" (3c1a:0501, toner), "TX2000n" (3c1a:0505, no toner).
void useTestModels();

// A private cupsd for one test program. Its clients (this process's libcups included) reach it
// through CUPS_SERVER, which the constructor sets before anything asks CUPS.
class CupsSandbox {
public:
    CupsSandbox();
    ~CupsSandbox();
    CupsSandbox(const CupsSandbox&) = delete;
    CupsSandbox& operator=(const CupsSandbox&) = delete;

    bool running() const { return running_; }
    // A queue on uri whose make-and-model is makeAndModel (the NickName of its PPD).
    bool addQueue(const QString& name, const QString& uri, const QString& makeAndModel);
    // Many queues at once, written into the scheduler's printers.conf while it is stopped (cupsd
    // rewrites that file whole on every lpadmin, so thousands of queues one by one take hours). They
    // have no PPD: their make-and-model comes from printers.conf.
    bool addQueues(const QStringList& names, const QStringList& uris, const QString& makeAndModel);
    bool setUri(const QString& name, const QString& uri);
    bool removeQueue(const QString& name);
    // An lpoptions instance of the queue (name/instance).
    bool addInstance(const QString& name, const QString& instance);
    void removeAllQueues();
    // Stops the scheduler where it stands (SIGSTOP), as a hung cupsd: connections are still taken
    // by the kernel, no request is answered. resume() lets it go on.
    bool pause();
    bool resume();
    QString lastError() const { return lastError_; }

private:
    bool run(const QString& program, const QStringList& arguments);

    bool signalScheduler(int signal);

    QString dir_;
    bool running_ = false;
    bool paused_ = false;
    QStringList queues_;
    QString lastError_;
};

// The announcements of a discovery object, recorded on its thread.
class DiscoveryRecorder {
public:
    explicit DiscoveryRecorder(ListenPrinterInfo& discovery);
    QStringList added() const;
    QList<QPair<QString, QString>> addedUsb() const;
    QStringList removed() const;
    void clear();

private:
    mutable QMutex lock_;
    QStringList added_;
    QList<QPair<QString, QString>> addedUsb_;
    QStringList removed_;
};

// USB links of the agent through printer-sim's USB stand-in on address:port (raw port).
void useUsbStandIn(const std::string& address, int port = 9100);
// libusb links again.
void useLibusb();

// Writes the printer-sim scenario "two-toners.json" into folder and gives its path: printer status 3
// with printerErrors (a JSON array text), model "Ozmira TX4460dn", toners black at 1500 of 3000 and
// cyan at 20 of 200.
std::string writeTwoTonerScenario(const std::string& folder, const char* printerErrors);

// Writes the printer-sim scenario "stalling-login.json" into folder and gives its path: every login
// waits seconds before the printer answers it.
std::string writeStallingLoginScenario(const std::string& folder, int seconds);
// Writes the printer-sim scenario "stalling.json" into folder and gives its path: every call waits
// seconds before the printer answers it.
std::string writeStallingScenario(const std::string& folder, int seconds);
// How many calls the printer has begun to stall so far (its "stalling" lines).
int stallsBegun(const SimulatorProcess& printer);

// The calling thread's id, as /proc/self/task names it.
pid_t currentThreadId();
// How often the thread has given up the processor of its own accord (a sleep's wake-up counts
// once); -1 when the thread is gone.
long voluntaryContextSwitches(pid_t thread);
