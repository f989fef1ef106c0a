/*
 * Turns a device URI into the settings of a simulated printer and then answers questions about its
 * ID and state from them. fromUri() checks the whole URI up front and throws std::invalid_argument
 * for anything it does not accept. Later answers share offlineAnswers_, a countdown that
 * nextDeviceId() lowers and state() merely reads.
 */
#include "TestPrinterProfile.h"

#include <cups/http.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// Long enough for a test to model any poll a filter makes, short enough to catch a typo.
constexpr int kMaxOfflineAnswers = 1000;

// Longest wait before a device ID answer, in milliseconds.
constexpr int kMaxDeviceIdDelayMs = 10000;
// A jam: up to a terabyte of the job passed on first, then up to an hour of nothing taken.
constexpr long long kMaxHoldAfter = 999999999999LL;
constexpr int kMaxHoldSeconds = 3600;

// A whole number from 0 to most, in no more digits than most has.
long long parseCount(const std::string& text, long long most, const char* what) {
    // The length is checked before std::stoll so that a long string of digits cannot overflow it.
    // With most at 1000, "9999" passes here and fails the comparison below, while "00005" is
    // refused for its five digits. Signs and spaces are refused as well.
    if (text.empty() || text.size() > std::to_string(most).size() ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument(what);
    }
    const long long count = std::stoll(text);
    if (count > most) {
        throw std::invalid_argument(what);
    }
    return count;
}

} // namespace

TestPrinterProfile TestPrinterProfile::fromUri(const std::string& uri) {
    char scheme[64];
    char user[256];
    char host[256];
    char resource[1024];
    int port = 0;
    // The query stays encoded: its separators must not come from decoded text.
    if (httpSeparateURI(HTTP_URI_CODING_MOST, uri.c_str(), scheme, sizeof(scheme), user, sizeof(user), host,
                        sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK ||
        host[0] == '\0') {
        throw std::invalid_argument("device URI is not scheme://host[:port][/?options]");
    }

    TestPrinterProfile profile;
    profile.host_ = host;
    // A port of 0 means that the URI gave none and the scheme has no known default; the profile
    // then keeps its own.
    if (port > 0) {
        profile.port_ = port;
    }

    const std::string path(resource);
    const std::string::size_type query = path.find('?');
    if (path.substr(0, query) != "/" && path.substr(0, query) != "") {
        throw std::invalid_argument("device URI has a path");
    }
    if (query == std::string::npos) {
        return profile;
    }
    std::string::size_type start = query + 1;
    // For "/?mod=a&late=20", 15 characters long, start goes 2, 8, 16 and the loop ends. A trailing
    // '&' leaves start equal to the size, which yields an empty option that is skipped.
    while (start <= path.size()) {
        std::string::size_type end = path.find('&', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string option = path.substr(start, end - start);
        start = end + 1;
        if (option.empty()) {
            continue;
        }
        // Splits at the first '=', so a value may contain more of them. An empty value is accepted
        // for the text options but not for the numeric ones, and a repeated key overwrites the
        // earlier value.
        const std::string::size_type equals = option.find('=');
        if (equals == std::string::npos) {
            throw std::invalid_argument("device URI option without a value: " + option);
        }
        const std::string key = option.substr(0, equals);
        const std::string value = option.substr(equals + 1);
        // A semicolon ends a field in the device ID, so "mod=a;PSTS:b" would slip in a second PSTS
        // field ahead of the real one.
        if (value.find(';') != std::string::npos) {
            throw std::invalid_argument("device URI option would break the device ID: " + option);
        }
        if (key == "mod") {
            profile.mode_ = value;
        } else if (key == "psts") {
            profile.status_ = value;
        } else if (key == "offline") {
            profile.offlineAnswers_ = static_cast<int>(
                parseCount(value, kMaxOfflineAnswers, "offline must be a count of answers"));
        } else if (key == "late") {
            profile.deviceIdDelayMs_ = static_cast<int>(
                parseCount(value, kMaxDeviceIdDelayMs, "late must be milliseconds up to 10000"));
        } else if (key == "holdafter") {
            profile.holdAfter_ = parseCount(value, kMaxHoldAfter, "holdafter must be a count of bytes");
        } else if (key == "holdfor") {
            profile.holdSeconds_ =
                static_cast<int>(parseCount(value, kMaxHoldSeconds, "holdfor must be seconds up to 3600"));
        } else {
            throw std::invalid_argument("unknown device URI option: " + key);
        }
    }
    return profile;
}

// The countdown overrides the configured status. Both the device ID and the state come through
// here, so they agree at any given moment.
std::string TestPrinterProfile::reportedStatus() const {
    return offlineAnswers_ > 0 ? "OFFLINE" : status_;
}

// Each call uses up one offline answer, after the text has been built: with offline=2 the first
// two IDs say OFFLINE and the third gives the configured status.
std::string TestPrinterProfile::nextDeviceId() {
    std::string id = "MFG:Ozmira;MDL:Secure Laser Printer;CMD:PJL,POSTSCRIPT;CLS:PRINTER;MOD:" + mode_ +
                     ";PSTS:" + reportedStatus() + ";";
    if (offlineAnswers_ > 0) {
        --offlineAnswers_;
    }
    return id;
}

// Asking for the state does not shorten the offline period; with offline=2 it changes once the
// second device ID has been handed out.
cups_sc_state_t TestPrinterProfile::state() const {
    const std::string status = reportedStatus();
    if (status == "ONLINE") {
        return CUPS_SC_STATE_ONLINE;
    }
    if (status == "OFFLINE") {
        return CUPS_SC_STATE_OFFLINE;
    }
    // The match is exact, so any other status text, even "online" in lower case or an empty one,
    // counts as an error state.
    return CUPS_SC_STATE_ERROR;
}
