/*
 * Turns the DEVICE_URI text into a USB queue, a network host with its port, or a refusal with its
 * reason. It first marks where the authority and the host begin and end, then looks for USB in the
 * text around the host, and only then insists on a host and a valid port. That order matters: a
 * USB URI needs no host, so the USB test must come before those refusals.
 */
#include "DeviceUri.h"

#include <cstdlib>

namespace {

bool mentionsUsb(const std::string& text) {
    return text.find("USB") != std::string::npos || text.find("usb") != std::string::npos;
}

DeviceUri refused(const std::string& why) {
    DeviceUri uri;
    uri.error = why;
    return uri;
}

} // namespace

DeviceUri DeviceUri::parse(const char* text) {
    if (text == nullptr || *text == '\0') {
        return refused("DEVICE_URI is not set");
    }
    const std::string uri(text);

    // The authority lies between "//" and the first "/", "?" or "#"; within it the host follows an
    // optional "user@" and may be a bracketed IPv6 literal.
    const size_t schemeEnd = uri.find("://");
    size_t hostBegin = std::string::npos;
    size_t hostEnd = std::string::npos;
    size_t authorityEnd = std::string::npos;
    if (schemeEnd != std::string::npos && schemeEnd > 0) {
        const size_t authorityBegin = schemeEnd + 3;
        authorityEnd = uri.find_first_of("/?#", authorityBegin);
        if (authorityEnd == std::string::npos) {
            authorityEnd = uri.size();
        }
        // Searching back from the authority's last character skips an "@" in the path and lets the
        // last of several end the user part.
        const size_t at = uri.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
        hostBegin = at != std::string::npos && at >= authorityBegin ? at + 1 : authorityBegin;
        if (hostBegin < authorityEnd && uri[hostBegin] == '[') {
            const size_t close = uri.find(']', hostBegin);
            // With no closing bracket the host keeps its leading "[", which gets it refused below.
            hostEnd = close != std::string::npos && close < authorityEnd ? close + 1 : authorityEnd;
        } else {
            hostEnd = uri.find(':', hostBegin);
            if (hostEnd == std::string::npos || hostEnd > authorityEnd) {
                hostEnd = authorityEnd;
            }
        }
    }

    // A host name such as "usbprinter" must not turn a network queue into a USB one.
    std::string outsideHost = uri;
    if (hostBegin != std::string::npos) {
        outsideHost = uri.substr(0, hostBegin) + " " + uri.substr(hostEnd);
    }
    if (mentionsUsb(outsideHost)) {
        DeviceUri usb;
        usb.valid = true;
        usb.usb = true;
        usb.host = "USB";
        return usb;
    }

    if (hostBegin == std::string::npos) {
        return refused("DEVICE_URI has no scheme://host part");
    }
    std::string host = uri.substr(hostBegin, hostEnd - hostBegin);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || host.front() == '[') {
        return refused("DEVICE_URI has no host");
    }

    DeviceUri network;
    network.host = host;
    if (hostEnd < authorityEnd && uri[hostEnd] == ':') {
        const std::string portText = uri.substr(hostEnd + 1, authorityEnd - hostEnd - 1);
        if (portText.empty()) {
            network.port = kDefaultPort;
        } else {
            // strtol would also take a sign or leading blanks, so only digits pass. Five of them
            // cannot overflow a long; "99999" gets through here and fails the range check.
            if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
                return refused("DEVICE_URI has an invalid port");
            }
            const long port = std::strtol(portText.c_str(), nullptr, 10);
            if (port < 1 || port > 65535) {
                return refused("DEVICE_URI has an invalid port");
            }
            network.port = static_cast<int>(port);
        }
    } else if (hostEnd < authorityEnd) {
        // Only a bracketed host ends up here, as in "[::1]x": any other ends at a colon or with
        // the authority.
        return refused("DEVICE_URI has an invalid host");
    }
    network.valid = true;
    return network;
}
