#ifndef QVUSBTEST_SIDECHANNELRESPONDER_H
#define QVUSBTEST_SIDECHANNELRESPONDER_H

#include "TestPrinterProfile.h"

#include <functional>

// Answers the filters' side-channel requests (CUPS_SC_FD) as a USB backend does: bidirectional,
// always connected, device ID and state from the test printer's profile.
class SideChannelResponder {
public:
    // drainOutput sends everything read from the filters so far on to the printer; false on failure.
    SideChannelResponder(TestPrinterProfile& profile, std::function<bool()> drainOutput);

    // True when this process was given a side channel (not so when run by hand).
    static bool available();
    enum class Served {
        Answered,
        // Nothing whole to answer, or the answer could not go out: the channel stays served.
        Idle,
        // The filters' end is closed: nothing more will come.
        Closed,
    };
    // Reads one request, when one has come, and answers it.
    Served serveOne();

private:
    TestPrinterProfile& profile_;
    std::function<bool()> drainOutput_;
};

#endif
