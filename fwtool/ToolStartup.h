#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// "kelvadrin_Quintrel.lock" in the temporary folder: one copy of the tool per computer, since it
// binds the first printer on USB.
QString instanceLockPath(const QString& tempFolder);

enum class InstanceLock {
    Held,
    AnotherCopyRuns,
    CannotBeMade,
};

// The usable temporary folder (toolTempFolder), decided before the application object is made:
// Qt's platform set-up makes its runtime folder in the temporary folder, and for a missing one at
// the root. Without a usable folder TMPDIR is taken out of the environment, so that Qt keeps to
// its default until the start is refused; unusable receives the folder that TMPDIR named.
QString decideTempFolder(QString& unusable);

// Takes the single-instance lock in tempFolder (empty: there is no usable temporary folder, which
// is unusable), waiting at most waitMs; lock receives it when held, and a stale lock of this
// user's is taken over. Otherwise a message box, and the log, say why: another copy runs (its
// process, user and host as far as the lock file tells them), or the lock file cannot be made
// (naming it, or the folder).
InstanceLock takeInstanceLock(const QString& tempFolder, const QString& unusable, int waitMs,
                              std::unique_ptr<QLockFile>& lock);

// Removes the package checks' folders ("printtooltemp-*") that this user's earlier runs left in
// the temporary folder when they were killed. Only with the lock held, so that no run still uses
// them; another user's folders, and links, are left alone; a folder that cannot be removed is
// logged and left.
void removeLeftoverCopies(const QString& tempFolder);

// Ends the program's event loops, every nested one included: the printer calls under way are cut,
// and nothing more goes out until the quit is through. For a close of the main window and for the
// quit signals.
void quitTool();

// SIGTERM and SIGHUP quit the event loop as closing the window does, so that what the run holds in
// the temporary folder is removed on the way out. One object per process, made after the
// application object.
class QuitOnSignals : public QObject {
    Q_OBJECT

public:
    QuitOnSignals();
    ~QuitOnSignals() override;

    // Whether a signal came before the main event loop ran: QCoreApplication::exec forgets a quit
    // asked for before it.
    bool quitRequested() const { return requested_; }

private:
    void takeSignal();

    int readFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    bool requested_ = false;
};
