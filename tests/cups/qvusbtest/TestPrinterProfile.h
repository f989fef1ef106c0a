#ifndef QVUSBTEST_TESTPRINTERPROFILE_H
#define QVUSBTEST_TESTPRINTERPROFILE_H

#include <cups/sidechannel.h>

#include <string>

// What the loopback test printer says about itself, taken from the queue's device URI:
//
//   qvusbtest://host[:port][/?mod=MODE][&psts=STATUS][&offline=N][&late=MS]
//                                      [&holdafter=BYTES&holdfor=SECONDS]
//
// (cupsd takes options only behind a "/"). The job goes to the raw port host:port (9100 when the
// URI names none). mod and psts are the device ID's "MOD:" and "PSTS:" values (STANDARD and
// ONLINE unless given; any text without ";" is taken as it is, so that a test can also offer
// values a printer should never send); the first N device ID answers report PSTS:OFFLINE whatever
// psts says; every device ID answer comes MS milliseconds (at most 10000) after its request, as
// from a backend on a busy machine. holdafter and holdfor make a printer that stops taking data (a
// jam): once BYTES of the job have been passed on, the backend reads nothing more of the job for
// SECONDS (at most 3600).
class TestPrinterProfile {
public:
    // Throws std::invalid_argument for a URI that is not of the form above.
    static TestPrinterProfile fromUri(const std::string& uri);

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // -1: never holds.
    long long holdAfter() const { return holdAfter_; }
    int holdSeconds() const { return holdSeconds_; }

    // The IEEE 1284 device ID of the next request; counts the offline answers down.
    std::string nextDeviceId();
    // The printer's state now: offline while offline answers are still due, else as psts says.
    cups_sc_state_t state() const;
    // How long each device ID answer waits.
    int deviceIdDelayMs() const { return deviceIdDelayMs_; }

private:
    std::string reportedStatus() const;

    std::string host_;
    int port_ = 9100;
    std::string mode_ = "STANDARD";
    std::string status_ = "ONLINE";
    int offlineAnswers_ = 0;
    int deviceIdDelayMs_ = 0;
    long long holdAfter_ = -1;
    int holdSeconds_ = 0;
};

#endif
