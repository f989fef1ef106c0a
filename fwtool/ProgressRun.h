#pragma once

#include <QList>
#include <QString>

#include <functional>

class Controler;
class QThread;
class StopRequest;

// What a progress dialog ended with, and what the worker did.
struct ProgressOutcome {
    int result = 0;       // exec(): 1 after the worker's success, 0 after a failure or a stop
    int endStatus = 0;    // ProgressDialog::endStatus (-5 after a stop)
    int lastCode = 0;     // ProgressDialog::lastCode
    bool stopped = false; // the user confirmed the stop
    // The worker's own end (-1 success, -2..-6 failure, 0 when none came: a quit) and its code, also
    // after a stop: the stop waits for the call's end, so this is what the printer answered.
    int workerEnd = 0;
    int workerCode = 0;

    bool workerSucceeded() const { return workerEnd == -1; }
    // The worker's call ended without the printer's answer (a code below 0: cut, or no link), or
    // the worker's end never came.
    bool unanswered() const { return workerEnd == 0 || (workerEnd != -1 && workerCode < 0); }

    // How a screen judges an operation, stopped or not: a stop's own end (-5, code 0) is no answer of
    // the printer's, so after a stop the worker's end, which the stop waited for, is what counts.
    // Whether the operation did what was asked.
    bool carriedOut() const { return result == 1 || (stopped && workerSucceeded()); }
    // A stop cut the call before the printer answered: whether the printer carried it out is unknown.
    bool cutByStop() const { return stopped && unanswered(); }
    // The end pair (-2..-6) and the printer's code of an operation that failed.
    int answeredEnd() const { return stopped ? workerEnd : endStatus; }
    int answeredCode() const { return stopped ? workerCode : lastCode; }
};

using ProgressSignal = void (Controler::*)(QString, int, int, int);

// Runs one operation of the controller behind a modal progress dialog without title-bar buttons:
// the dialog follows the signal's reports; a stoppable operation is stopped when the user confirms.
// Whatever ended the dialog, the operation's worker has ended when this returns: after a confirmed
// stop the dialog stays with a note until then (an upload's block call, a read's call), so no other
// action reaches the printer while the call is in flight; the window system's close of a window
// meanwhile, the dialog's own or one that the dialog blocks, cuts the call at once, as a quit does.
ProgressOutcome runWithProgress(Controler* controler, ProgressSignal signal,
                                const std::function<void()>& start, bool stoppable);

// Runs work on a thread of its own behind the same dialog, which shows text, and returns work's
// result once it has ended: for work that blocks for seconds but is no operation of the controller.
// The user's confirmed stop is passed to work through its request; until work has returned, the
// dialog stays with a note that the stop is under way, the window's thread goes on with its timers
// and painting, and user input is not taken.
int runInThreadWithProgress(const QString& text, const std::function<int(const StopRequest&)>& work);
// The same for work that cannot be stopped: a stop only ends the dialog once the work has.
int runInThreadWithProgress(const QString& text, const std::function<int()>& work);

// Waits until none of threads runs: the window's thread goes on meanwhile with its timers and
// painting, and keyboard and mouse input is not taken. The window system's close of a window, also
// of one below a modal dialog, comes through and runs onClose (which should end the threads at
// once). A quit ends the wait: onQuit runs, then the threads are waited for.
void waitForThreads(const QList<QThread*>& threads, const std::function<void()>& onClose,
                    const std::function<void()>& onQuit);
