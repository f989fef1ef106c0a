#ifndef PRINTERSIM_PRINTERSIMULATOR_H
#define PRINTERSIM_PRINTERSIMULATOR_H

#include "FaultInjector.h"
#include "HandlerBase.h"
#include "PortListener.h"
#include "SimulatorSettings.h"

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

// One simulated printer on one address: the command port, the print port and the raw port, over
// one shared printer state.
class PrinterSimulator {
public:
    static constexpr int kCommandPort = 9202;
    static constexpr int kPrintPort = 9201;
    static constexpr int kDefaultRawPort = 9100;

    struct Config {
        std::string address = "127.0.0.1";
        int rawPort = kDefaultRawPort;
        std::string outputFolder;
        std::string callLogPath; // empty: <outputFolder>/calls.jsonl
        SimulatorSettings settings;
        Json::Value initialState;
        std::vector<FaultInjector::Rule> faults;
    };

    // Prepares the state, the output folder and the call log; throws std::runtime_error.
    explicit PrinterSimulator(const Config& config);
    ~PrinterSimulator();
    PrinterSimulator(const PrinterSimulator&) = delete;
    PrinterSimulator& operator=(const PrinterSimulator&) = delete;

    // Listens on every port, then accepts on all of them; throws ListenError (and listens on none)
    // when a port cannot be had.
    void start();
    // Ends stalls, stops accepting, ends every connection and joins every thread.
    void stop();

private:
    std::shared_ptr<HandlerContext> context_;
    std::string address_;
    int rawPort_;
    std::vector<std::unique_ptr<PortListener>> listeners_;
};

#endif
