// printer-sim: stands in for one printer of the system on one address, so that the programs can
// be run and tested without a printer.

#include "Diagnostics.h"
#include "PrinterSimulator.h"
#include "SimulatorOptions.h"
#include "WebPages.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Written beside and renamed, so that a waiting test never reads a half-written file.
void writeReadyFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary);
        out << text << '\n';
    }
    std::rename(temporary.c_str(), path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    SimulatorOptions options;
    try {
        options = SimulatorOptions::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        Diagnostics::line(e.what());
        std::cerr << SimulatorOptions::usage();
        return kExitUsage;
    }
    if (options.help) {
        std::cout << SimulatorOptions::usage();
        return kExitOk;
    }

    // Only this thread takes the stop signals, by waiting for them; every thread started later
    // inherits the mask. Writes to a peer that went away fail instead of killing the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        PrinterSimulator simulator(options.config);
        simulator.start();
        WebPages web({options.config.address, options.webPort, options.webTlsPort,
                      options.config.outputFolder + "/web-certificate.pem"});
        web.start();

        const std::string ready = "printer-sim ready " + options.config.address + " 9202 9201 " +
                                  std::to_string(options.config.rawPort);
        // The file first: whoever waits for the line may look for the file next.
        if (!options.readyFile.empty()) {
            writeReadyFile(options.readyFile, ready);
        }
        std::cout << ready << std::endl;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        web.stop();
        simulator.stop();
        Diagnostics::line("stopped");
    } catch (const std::exception& e) {
        Diagnostics::line(e.what());
        return kExitFailed;
    }
    return kExitOk;
}
