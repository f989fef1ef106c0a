#pragma once

// Pauses the idle lock for one printer operation: stops the timer when made and starts its full
// interval again when it goes, on every way out. Without the application object it does nothing.
class IdleLockPause {
public:
    IdleLockPause();
    ~IdleLockPause();
    IdleLockPause(const IdleLockPause&) = delete;
    IdleLockPause& operator=(const IdleLockPause&) = delete;
};
