#ifndef QMVMON_DEVICEURI_H
#define QMVMON_DEVICEURI_H

#include <string>

// What the filter takes from DEVICE_URI: whether the queue prints over USB, and for a network
// printer the host (for the control channel and the audit record) and the port the URI names
// (reported in the log and the job ticket only; the filter never connects to it).
struct DeviceUri {
    static constexpr int kDefaultPort = 9100;

    bool valid = false;
    bool usb = false;
    std::string host; // "USB" on the USB path
    int port = kDefaultPort;
    std::string error; // why the URI was refused, for the log and the job message

    // uri may be null (DEVICE_URI unset). A URI whose text outside the host part contains "usb" or
    // "USB" is a USB queue, whatever its host; every other URI must have the form
    // scheme://[user@]host[:port][/...] with a non-empty host and a port of 1 to 65535.
    static DeviceUri parse(const char* uri);
};

#endif
