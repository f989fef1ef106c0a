#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QValidator>

#include <cstdint>
#include <string>

// Dotted IPv4 text to its 32-bit value, the first number in the top byte; 0 unless the text holds
// four numbers. Numbers are not range-checked.
std::uint32_t ipv4ToUint(const std::string& address);

// The one written form of an IPv4 address everywhere in Setwright: four parts joined by ".", each a
// decimal 0 to 255 in ASCII digits without sign, blank or leading zero ("0" itself is a part). Any
// other text ("010.1.1.1", "+1.1.1.1", full-width digits) is no address: readers differ on it, the
// resolver reading 010 as octal, the printer refusing it.
bool isIpv4Address(const QString& text);
// One part of that form.
bool isIpv4Part(const QString& text);
// A part that no further digit can extend ("26" to "99", three digits): typing moves on from it. Not
// "0": a digit after it is a leading zero the part refuses, and must not land in the next part.
bool isCompleteIpv4Part(const QString& text);
// The one form of a port: a decimal 1 to 65535 written as above.
bool isPortText(const QString& text);
// A decimal integer as the printer writes one: an optional "-", then "0" or ASCII digits without a
// leading zero.
bool isDecimalText(const QString& text);

// A number of the printer's JSON, which it sends either as a JSON number or as a decimal text (as
// above). False, with value untouched, for anything else: a fraction, a number beyond 2^53, another
// text, a missing value.
bool readJsonInteger(const QJsonValue& json, qint64& value);

// Typing into an address part: empty or a part of the address form, nothing else; no fix-up, so
// leaving the field never rewrites what it shows.
class Ipv4PartValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

// Typing into a port field: empty or a port, nothing else.
class PortValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

// Typing a whole address into one line: a beginning of the address form.
class Ipv4Validator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

// Checks an address, subnet mask and default gateway before they go to the printer. Returns 1 with
// the message of the first rule that fails, or 0 with the message left as it was.
int checkIpConfig(QString ip, QString mask, QString gateway, QString& message);

// The addresses of a white list reply, a JSON array: strings as they are, numbers and booleans as
// their text, anything else as an empty text. False when the reply is no JSON array.
bool readWhiteListReply(const std::string& reply, QStringList& addresses);
