#ifndef QMVMON_UTILS_H
#define QMVMON_UTILS_H

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

// Set by SIGTERM and kept set, however many follow; the job loops poll it. The filter clears it
// before it installs onSignal.
extern volatile std::sig_atomic_t cancelFlag;

// SIGTERM sets cancelFlag; any signal writes one fixed line to standard error. Async-signal-safe.
void onSignal(int signum);

// Waits delay, unless a cancel comes meanwhile, which ends the wait at once (within 20 ms); false
// then.
bool waitUnlessCancelled(std::chrono::milliseconds delay);

// When the first SIGTERM came (steady clock), the start of a cancel's time; an empty time point
// while none came.
std::chrono::steady_clock::time_point cancelSignalledAt();

// Decodes a NUL-terminated hexadecimal text into (n + 1) / 2 bytes; an odd last digit becomes a
// byte of its own. No digit check: callers pass texts they hold themselves.
void hexToBytes(const char* text, unsigned char* out, unsigned int* outLen);

// Two upper-case digits per byte, no NUL. *outLen bounds on entry how many bytes may be converted;
// on success it receives 2 * inLen. Returns -1 when the bound is reached first.
int bytesToHex(const unsigned char* in, int inLen, char* out, int* outLen);

// Compact JSON array of strings followed by a line feed; an empty list gives "null\n".
std::string toJsonArray(const std::vector<std::string>& items);

// Standard Base64 with "=" padding; out must hold 4 * ceil(len / 3) + 1 bytes. Returns the number
// of characters written before the terminating NUL.
int base64Encode(const unsigned char* in, unsigned int len, char* out);

// Decodes the first len characters; out must hold 3 * len / 4 bytes. Returns the number of bytes
// decoded, 0 for invalid input (a length that is no multiple of 4, a leading "=", a character outside
// the alphabet). A "=" after the first character ends the decoding.
int base64Decode(const char* in, unsigned int len, unsigned char* out);

// The non-empty fields between separators, in order.
std::vector<std::string> splitString(const std::string& text, char sep);
std::vector<std::string> splitString(const std::string& text, const std::string& sep);

// Local date "%Y-%m-%d" and local time "%H:%M:%S" of now.
std::string currentDateText();
std::string currentTimeText();

// Date and time joined by one blank, the form of the job's begin and end times.
std::string currentDateTimeText();

// The local host name (at most 255 bytes), empty when it cannot be read.
std::string localHostName();

// The last listed interface with a non-zero hardware address and an IPv4 address that does not
// begin "127.0.0.1": its dotted address and its MAC as six lower-case pairs joined by "-". Both stay
// empty when there is none. Returns 0, or -1 on a system error (texts found so far are kept).
int getLocalAddress(std::string& ip, std::string& mac);

// Text that came from users or devices, made safe for a one-line message to CUPS: every control
// character (line breaks included) becomes a blank, so it can neither end the line nor start a new
// "ERROR:"/"STATE:"/"ATTR:" line of its own.
std::string oneLine(const std::string& text);

// Bytes of the UTF-8 sequence at text[at]; a byte that starts no whole sequence counts alone.
size_t utf8SequenceLength(const std::string& text, size_t at);

// Length of the well-formed UTF-8 character at text[at] (no overlong form, surrogate or value
// past U+10FFFF), with its code point; 0 when the bytes there are none.
size_t wellFormedUtf8Length(const std::string& text, size_t at, unsigned long& codePoint);

// Whether the whole text is well-formed UTF-8.
bool isUtf8(const std::string& text);

// The text with every byte that begins no well-formed UTF-8 character replaced by U+FFFD: a text
// from a file anyone may have edited, shown as the programs' own texts are.
std::string validUtf8(const std::string& text);

// cupsd reads a filter's standard error into a 2048-byte buffer: a longer line is cut there and its
// rest read as a line of its own, whose first word cupsd obeys ("PPD:", "STATE:", "ATTR:" ...). So
// no line the filter writes, its line break included, is longer than this.
constexpr size_t kMaxCupsLineLength = 2047;

// The one way the filter's lines reach cupsd. Writes line to standard error in a single write:
// control characters become blanks, a text longer than kMaxCupsLineLength - 1 bytes is cut between
// two UTF-8 characters, and one line break ends it. A final line break of line itself is dropped.
void writeCupsLine(const std::string& line);

// Formats one line and hands it to writeCupsLine; the caller's format ends with "\n".
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
