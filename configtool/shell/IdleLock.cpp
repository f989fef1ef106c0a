/*
 * Stops the idle lock by a signal, restarts it by a direct call.
 */
#include "IdleLock.h"

#include "SetwrightApp.h"

IdleLockPause::IdleLockPause() {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        emit app->stopLogout();
    }
}

IdleLockPause::~IdleLockPause() {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        app->restartIdleLock();
    }
}
