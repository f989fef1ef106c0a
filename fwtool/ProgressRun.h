#pragma once

#include <QString>

#include <functional>

class Controler;

// What a progress dialog ended with.
struct ProgressOutcome {
    int result = 0;    // exec(): 1 after the worker's success
    int endStatus = 0; // ProgressDialog::endStatus
    int lastCode = 0;  // ProgressDialog::lastCode
};

using ProgressSignal = void (Controler::*)(QString, int, int, int);

// Runs one operation of the controller behind a modal progress dialog without title-bar buttons:
// the dialog follows the signal's reports; a stoppable operation is stopped when the user confirms.
ProgressOutcome runWithProgress(Controler* controler, ProgressSignal signal,
                                const std::function<void()>& start, bool stoppable);

// Runs work on a thread of its own behind the same dialog, which shows text, and returns work's
// result once it has ended: for work that blocks for seconds but is no operation of the controller.
// It cannot be stopped; a dialog closed early still waits for the work.
int runInThreadWithProgress(const QString& text, const std::function<int()>& work);
