#include "TestPrinterProfile.h"

#include <cups/http.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Long enough for a test to model any poll a filter makes, short enough to catch a typo.
constexpr int kMaxOfflineAnswers = 1000;

int parseOfflineCount(const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("offline must be a count of answers");
    }
    const int count = std::stoi(text);
    if (count > kMaxOfflineAnswers) {
        throw std::invalid_argument("offline must be a count of answers");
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
        const std::string::size_type equals = option.find('=');
        if (equals == std::string::npos) {
            throw std::invalid_argument("device URI option without a value: " + option);
        }
        const std::string key = option.substr(0, equals);
        const std::string value = option.substr(equals + 1);
        if (value.find(';') != std::string::npos) {
            throw std::invalid_argument("device URI option would break the device ID: " + option);
        }
        if (key == "mod") {
            profile.mode_ = value;
        } else if (key == "psts") {
            profile.status_ = value;
        } else if (key == "offline") {
            profile.offlineAnswers_ = parseOfflineCount(value);
        } else if (key == "holdafter" || key == "holdfor") {
            if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos) {
                throw std::invalid_argument(key + " must be a whole number");
            }
            if (key == "holdafter") {
                profile.holdAfter_ = std::stoll(value);
            } else {
                profile.holdSeconds_ = static_cast<int>(std::min(std::stoll(value), 3600LL));
            }
        } else {
            throw std::invalid_argument("unknown device URI option: " + key);
        }
    }
    return profile;
}

std::string TestPrinterProfile::reportedStatus() const {
    return offlineAnswers_ > 0 ? "OFFLINE" : status_;
}

std::string TestPrinterProfile::nextDeviceId() {
    std::string id = "MFG:Ozmira;MDL:Secure Laser Printer;CMD:PJL,POSTSCRIPT;CLS:PRINTER;MOD:" + mode_ +
                     ";PSTS:" + reportedStatus() + ";";
    if (offlineAnswers_ > 0) {
        --offlineAnswers_;
    }
    return id;
}

cups_sc_state_t TestPrinterProfile::state() const {
    const std::string status = reportedStatus();
    if (status == "ONLINE") {
        return CUPS_SC_STATE_ONLINE;
    }
    if (status == "OFFLINE") {
        return CUPS_SC_STATE_OFFLINE;
    }
    return CUPS_SC_STATE_ERROR;
}
