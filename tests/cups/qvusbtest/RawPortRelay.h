#ifndef QVUSBTEST_RAWPORTRELAY_H
#define QVUSBTEST_RAWPORTRELAY_H

#include "UniqueFd.h"

#include <string>

class SideChannelResponder;

// Carries a job to a printer's raw TCP port and everything the printer sends back to the filters'
// back channel, so that a filter can hold a conversation with the printer through the job stream.
// The connection is made with the first job byte: a job that sends nothing needs no printer.
class RawPortRelay {
public:
    RawPortRelay(std::string host, int port);

    // Serves side-channel requests (through responder, when given) while it relays.
    void setResponder(SideChannelResponder* responder) { responder_ = responder; }
    // Once `after` bytes of input have been relayed, reads no input for `seconds` (the printer
    // stops taking data); replies and side-channel requests are still served.
    void holdInput(long long after, int seconds) {
        holdAfter_ = after;
        holdSeconds_ = seconds;
    }

    // Relays input up to its end; false (after an "ERROR:" line) when the printer cannot be
    // reached or drops the connection while job data is left.
    bool relay(int input);
    // Ends the job: tells the printer that no more data comes and hands on what it still answers
    // until it closes the connection or stays quiet for a while.
    void finish();
    // Sends every job byte read so far.
    bool drainOutput();

private:
    bool connect();
    bool writePending();
    bool readReplies();
    void serveSideChannel();

    std::string host_;
    int port_;
    UniqueFd socket_;
    std::string pending_;
    bool printerClosed_ = false;
    bool backChannelBroken_ = false;
    SideChannelResponder* responder_ = nullptr;
    long long holdAfter_ = -1;
    int holdSeconds_ = 0;
    long long relayed_ = 0;
};

#endif
