#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// Dotted IPv4 text to its 32-bit value, the first number in the top byte; 0 unless the text holds
// four numbers. Numbers are not range-checked.
std::uint32_t ipv4ToUint(const std::string& address);

// A dotted address with each octet in plain decimal ("127.0.010.121" gives "127.0.10.121"): the
// resolver would read an octet with a leading zero as octal. Text that is not four numbers is
// returned as it is.
QString withDecimalOctets(const QString& address);

// Checks an address, subnet mask and default gateway before they go to the printer. Returns 1 with
// the message of the first rule that fails, or 0 with the message left as it was.
int checkIpConfig(QString ip, QString mask, QString gateway, QString& message);

// The addresses of a white list reply, a JSON array: strings as they are, numbers and booleans as
// their text, anything else as an empty text. False when the reply is no JSON array.
bool readWhiteListReply(const std::string& reply, QStringList& addresses);
