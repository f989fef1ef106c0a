#include "DeviceUri.h"

#include <gtest/gtest.h>

TEST(DeviceUri, ParsesNetworkAndUsbQueues) {
    struct Case {
        const char* uri;
        bool usb;
        const char* host;
        int port;
    } cases[] = {
        {"socket://printer.local", false, "printer.local", 9100},
        {"socket://192.168.1.20:9101", false, "192.168.1.20", 9101},
        {"ipp://host:631/ipp/print", false, "host", 631},
        {"socket://host:9100/queue", false, "host", 9100},
        {"ipp://host/ipp/print", false, "host", 9100},
        {"socket://host:", false, "host", 9100},
        {"ipp://alice:secret@host:631/ipp", false, "host", 631},
        {"socket://[fe80::1]:9100", false, "fe80::1", 9100},
        // A host name that happens to contain "usb" is still a network printer.
        {"socket://usbprinter:9100", false, "usbprinter", 9100},
        {"socket://USB-floor2.example", false, "USB-floor2.example", 9100},
        {"usb://Maker/Model?serial=1234", true, "USB", 9100},
        {"USB://Maker/Model", true, "USB", 9100},
        {"qvusbtest://127.0.0.2:9100", true, "USB", 9100},
        {"ipp://host/printers/usb-queue", true, "USB", 9100},
        {"socket://host:9100?usb=1", true, "USB", 9100},
        {"usb:/dev/usb/lp0", true, "USB", 9100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const DeviceUri uri = DeviceUri::parse(c.uri);
        ASSERT_TRUE(uri.valid) << uri.error;
        EXPECT_EQ(uri.usb, c.usb);
        EXPECT_EQ(uri.host, c.host);
        EXPECT_EQ(uri.port, c.port);
    }
}

TEST(DeviceUri, RefusesMissingOrMalformedUris) {
    const char* cases[] = {
        nullptr,
        "",
        "printer",
        "socket:",
        "socket:/host",
        "socket://",
        "socket://:9100",
        "://host",
        "socket://host:abc",
        "socket://host:0",
        "socket://host:65536",
        "socket://host:123456",
        "socket://host:-1",
        "socket://[fe80::1",
        "socket://[fe80::1]x",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text == nullptr ? "(unset)" : text);
        const DeviceUri uri = DeviceUri::parse(text);
        EXPECT_FALSE(uri.valid);
        EXPECT_FALSE(uri.error.empty());
    }
}
