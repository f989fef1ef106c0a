#ifndef PRINTERSIM_SIMULATOROPTIONS_H
#define PRINTERSIM_SIMULATOROPTIONS_H

#include "PrinterSimulator.h"

#include <string>
#include <vector>

// The command line of printer-sim, read into a simulator configuration.
struct SimulatorOptions {
    PrinterSimulator::Config config;
    std::string readyFile;
    int webPort = 0;    // the printer's web pages over HTTP, 0: none
    int webTlsPort = 0; // and over HTTPS
    bool help = false;

    // Throws std::runtime_error with a message for the user; files named by options are read here.
    static SimulatorOptions parse(const std::vector<std::string>& arguments);
    static const char* usage();
};

#endif
