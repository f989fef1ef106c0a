// printer-sim: stands in for one printer of the system on one address, so that the programs can
// be run and tested without a printer.

#include "Diagnostics.h"
#include "ListenError.h"
#include "PrinterSimulator.h"
#include "SimulatorOptions.h"
#include "WebPages.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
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

// What a start makes on disk that was not there before: the output folder (with the folders above it
// that it needs), the call log and the web certificate. A start that fails removes them again, so
// that it leaves nothing behind; what was there before is kept.
class StartFootprint {
public:
    explicit StartFootprint(const std::vector<std::string>& paths) {
        namespace fs = std::filesystem;
        for (const std::string& path : paths) {
            std::error_code error;
            fs::path at = path.empty() ? fs::path() : fs::absolute(path, error);
            if (at.empty() || error) {
                continue;
            }
            fs::path missing;
            while (!fs::exists(fs::symlink_status(at, error)) && at.has_relative_path()) {
                missing = at;
                at = at.parent_path();
            }
            if (!missing.empty()) {
                made_.push_back(missing);
            }
        }
    }

    void removeMade() const {
        for (const auto& path : made_) {
            std::error_code error;
            std::filesystem::remove_all(path, error);
        }
    }

private:
    std::vector<std::filesystem::path> made_;
};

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

    const std::string certificate = options.config.outputFolder + "/web-certificate.pem";
    const std::string callLog = options.config.callLogPath.empty() ? options.config.outputFolder + "/calls.jsonl"
                                                                    : options.config.callLogPath;
    const StartFootprint footprint({options.config.outputFolder, callLog, certificate});
    bool started = false;
    try {
        PrinterSimulator simulator(options.config);
        simulator.start();
        WebPages web({options.config.address, options.webPort, options.webTlsPort, certificate});
        web.start();

        const std::string ready = "printer-sim ready " + options.config.address + " 9202 9201 " +
                                  std::to_string(options.config.rawPort);
        // The file first: whoever waits for the line may look for the file next.
        if (!options.readyFile.empty()) {
            writeReadyFile(options.readyFile, ready);
        }
        std::cout << ready << std::endl;
        started = true;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        web.stop();
        simulator.stop();
        Diagnostics::line("stopped");
    } catch (const ListenError& e) {
        // An address it cannot listen on is one it cannot use, as a wrong command line.
        Diagnostics::line(e.what());
        footprint.removeMade();
        return kExitUsage;
    } catch (const std::exception& e) {
        Diagnostics::line(e.what());
        if (!started) {
            footprint.removeMade();
        }
        return kExitFailed;
    }
    return kExitOk;
}
