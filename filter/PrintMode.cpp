#include "PrintMode.h"

#include "Utils.h"

#include <cups/sidechannel.h>
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// One side-channel request waits this long (seconds) for its answer; a request that got none is
// made again, kSideChannelAttempts in all, kSideChannelRetryPause apart: 3.5 s at most.
constexpr double kSideChannelTimeout = 1.0;
constexpr int kSideChannelAttempts = 3;
constexpr std::chrono::milliseconds kSideChannelRetryPause(250);

// The value after the first ":" of the first field (fields split at ";") that contains key.
// found is false when no field does.
std::string deviceIdValue(const std::string& deviceId, const char* key, bool& found) {
    for (const std::string& field : splitString(deviceId, ';')) {
        if (field.find(key) != std::string::npos) {
            found = true;
            return field.substr(field.find(':') + 1);
        }
    }
    found = false;
    return std::string();
}

// One side-channel request for the device ID; false when it gives none.
bool requestDeviceId(std::string& deviceId, cups_sc_status_t& status) {
    // One byte more than asked for, so a full answer can be ended without writing past the buffer.
    char buffer[kDeviceIdCapacity + 1] = {};
    int length = kDeviceIdCapacity;
    status = cupsSideChannelDoRequest(CUPS_SC_CMD_GET_DEVICE_ID, buffer, &length, kSideChannelTimeout);
    if (status != CUPS_SC_STATUS_OK || length <= 0) {
        return false;
    }
    if (length > kDeviceIdCapacity) {
        length = kDeviceIdCapacity;
    }
    // The text ends at the first NUL, as the backend's C string does.
    deviceId.assign(buffer, strnlen(buffer, static_cast<size_t>(length)));
    return true;
}

// Asks the backend for the device ID, again when it does not answer in time: a backend on a busy
// machine can answer a second late. A backend that says it cannot is not asked again. False when
// no request gave one.
bool readDeviceId(std::string& deviceId, cups_sc_status_t& status) {
    for (int attempt = 1;; ++attempt) {
        if (requestDeviceId(deviceId, status)) {
            return true;
        }
        if (attempt == kSideChannelAttempts || status == CUPS_SC_STATUS_NOT_IMPLEMENTED) {
            return false;
        }
        logLine("DEBUG: QMVMON side channel gave no device ID (%d), asking again\n",
                static_cast<int>(status));
        std::this_thread::sleep_for(kSideChannelRetryPause);
    }
}

bool ruleIsRaw(const Json::Value& rule, int port) {
    if (!rule.isObject()) {
        return false;
    }
    const Json::Value& protocol = rule["protocol"];
    const Json::Value& localPort = rule["localPort"];
    if (!protocol.isString() || protocol.asString() != "RAW") {
        return false;
    }
    // A port given as text, list or object cannot be a port number; such a rule matches nothing.
    if (!localPort.isConvertibleTo(Json::intValue)) {
        return false;
    }
    return localPort.asInt() == port;
}

PrintMode modeFromTable(const std::string& tableJson) {
    if (tableJson.find("protocol") == std::string::npos) {
        return PrintMode::STANDARD;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(tableJson.data(), tableJson.data() + tableJson.size(), &root, &errors) ||
        !root.isObject()) {
        return PrintMode::STANDARD;
    }
    const Json::Value& data = root["data"];
    if (!data.isArray()) {
        return PrintMode::STANDARD;
    }
    for (const Json::Value& rule : data) {
        if (ruleIsRaw(rule, 9100)) {
            return PrintMode::COMPAT;
        }
        if (ruleIsRaw(rule, 9101)) {
            return PrintMode::FORWARD;
        }
    }
    return PrintMode::STANDARD;
}

} // namespace

PrintMode getMode_Net(const std::string& tableJson) {
    PrintMode mode = PrintMode::STANDARD;
    try {
        mode = modeFromTable(tableJson);
    } catch (const std::exception&) {
        // Shapes the table is never meant to have read as "no RAW rule".
        mode = PrintMode::STANDARD;
    }
    switch (mode) {
    case PrintMode::COMPAT:
        logLine("ERROR: QMVMON getMode_Net compat mode\n");
        break;
    case PrintMode::FORWARD:
        logLine("ERROR: QMVMON getMode_Net forward mode\n");
        break;
    default:
        logLine("ERROR: QMVMON getMode_Net standard mode\n");
        break;
    }
    return mode;
}

PrintMode printModeFromDeviceId(const std::string& deviceId) {
    bool found = false;
    const std::string value = deviceIdValue(deviceId, "MOD:", found);
    if (found) {
        logLine("ERROR: QMVMON mode %s\n", oneLine(value).c_str());
    }
    if (value == "COMPAT") {
        return PrintMode::COMPAT;
    }
    if (value == "FORWARD") {
        return PrintMode::FORWARD;
    }
    return PrintMode::STANDARD;
}

UsbPrinterState printerStateFromDeviceId(const std::string& deviceId) {
    bool found = false;
    const std::string value = deviceIdValue(deviceId, "PSTS:", found);
    if (found) {
        logLine("ERROR: QMVMON sts %s\n", oneLine(value).c_str());
    }
    if (value == "ONLINE") {
        return UsbPrinterState::ONLINE;
    }
    if (value == "OFFLINE") {
        return UsbPrinterState::OFFLINE;
    }
    return UsbPrinterState::UNKNOWN;
}

int getMode_USB() {
    std::string deviceId;
    cups_sc_status_t status = CUPS_SC_STATUS_NONE;
    if (!readDeviceId(deviceId, status)) {
        logLine("ERROR: QMVMON getMode_USB failed: %d\n", static_cast<int>(status));
        return kPrintModeUnreadable;
    }
    logLine("DEBUG: QMVMON getMode_USB %s\n", oneLine(deviceId).c_str());
    return static_cast<int>(printModeFromDeviceId(deviceId));
}

UsbPrinterState getPrinterStatus() {
    std::string deviceId;
    cups_sc_status_t status = CUPS_SC_STATUS_NONE;
    if (!readDeviceId(deviceId, status)) {
        logLine("ERROR: QMVMON getPrinterStatus failed: %d\n", static_cast<int>(status));
        return UsbPrinterState::NO_DEVICE_ID;
    }
    logLine("DEBUG: QMVMON getPrinterStatus %s\n", oneLine(deviceId).c_str());
    return printerStateFromDeviceId(deviceId);
}
