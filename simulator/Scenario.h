#ifndef PRINTERSIM_SCENARIO_H
#define PRINTERSIM_SCENARIO_H

#include "FaultInjector.h"

#include <json/json.h>

#include <string>
#include <vector>

// A scenario file: the printer's initial state and the faults it injects (format in README.md).
struct Scenario {
    Json::Value state;
    std::vector<FaultInjector::Rule> faults;

    // Throws std::runtime_error naming the file and the problem.
    static Scenario loadFile(const std::string& path);
};

#endif
