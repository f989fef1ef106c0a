#pragma once

#include <QString>
#include <QStringList>

// The maker's USB ids, as four lower-case hexadecimal digits: what config.json's models, the bus
// scan and printer-sim's USB stand-in all compare.
namespace UsbIds {

inline const QString kVendorId = QStringLiteral("3c1a");

// The two models whose RPC interface is the first of their interfaces; every other model talks
// RPC on its last one.
inline const QString kFirstInterfaceProductA = QStringLiteral("0501");
inline const QString kFirstInterfaceProductB = QStringLiteral("0502");

// Every product id of the maker's printers.
inline QStringList productIds() {
    return {kFirstInterfaceProductA, kFirstInterfaceProductB, QStringLiteral("0503"), QStringLiteral("0504"),
            QStringLiteral("0505"),  QStringLiteral("0506"),  QStringLiteral("0507"), QStringLiteral("0508"),
            QStringLiteral("0509"),  QStringLiteral("050a"),  QStringLiteral("050b")};
}

} // namespace UsbIds
