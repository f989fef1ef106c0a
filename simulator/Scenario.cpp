/*
 * Loads a scenario from a JSON file: an unknown member stops the load, the state is copied as it
 * is, and each fault goes through FaultInjector::parseRule.
 */
#include "Scenario.h"

#include "JsonText.h"

#include <stdexcept>

Scenario Scenario::loadFile(const std::string& path) {
    const Json::Value root = JsonText::readFile(path);
    if (!root.isObject()) {
        throw std::runtime_error(path + ": a scenario must be a JSON object");
    }
    Scenario scenario;
    for (const auto& name : root.getMemberNames()) {
        if (name != "state" && name != "faults") {
            throw std::runtime_error(path + ": unknown member \"" + name + "\" (state, faults)");
        }
    }
    scenario.state = root["state"];
    // root is const, so a missing member reads as null; the loop below then adds no rules, just as
    // for an empty array.
    const Json::Value& faults = root["faults"];
    if (!faults.isNull() && !faults.isArray()) {
        throw std::runtime_error(path + ": \"faults\" must be an array");
    }
    try {
        for (const Json::Value& fault : faults) {
            scenario.faults.push_back(FaultInjector::parseRule(fault));
        }
    } catch (const std::runtime_error& e) {
        // parseRule sees only the JSON value, so the path is added to its message here.
        throw std::runtime_error(path + ": " + e.what());
    }
    return scenario;
}
