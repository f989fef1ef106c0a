/*
 * Supplies the filter's shared helpers for cancelling, logging, text and byte conversion, UTF-8,
 * time and the local network address. onSignal records when the first SIGTERM came and raises
 * cancelFlag, which waitUnlessCancelled polls and whose time cancelSignalledAt returns. Log text
 * runs from logLine through writeCupsLine, which makes it a single line of limited length, to
 * writeRaw, which the signal handler shares. The hex and Base64 converters write into buffers that
 * the caller must have sized.
 */
#include "Utils.h"

#include <json/json.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

// volatile sig_atomic_t is a type a signal handler may write while the interrupted code reads it.
// In this file it goes from 0 to 1 and never back.
volatile std::sig_atomic_t cancelFlag = 0;

namespace {

// Nanoseconds on the monotonic clock (steady_clock's), 0 before the first SIGTERM.
std::atomic<int64_t> cancelSignalNanoseconds{0};
// An atomic built on a lock could deadlock if the signal arrived while the interrupted thread held
// that lock.
static_assert(std::atomic<int64_t>::is_always_lock_free, "written inside a signal handler");

// Only write(2) is safe inside a signal handler; the line goes out in one call so that it cannot
// land in the middle of a line the main flow is writing.
void writeRaw(const char* text, size_t len) {
    // write may accept part of the text, so the loop sends the rest. An interrupted call is
    // repeated; any other error drops the remainder silently, as stderr itself is the place for
    // reports.
    while (len > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// Maps '0' to 0 and 'A' to 10, but 'a' (0x61) to 42, whose low four bits are 10. Callers therefore
// have to discard the higher bits. No character is rejected, so the input must already be
// hexadecimal.
int hexDigitValue(char c) {
    const int code = static_cast<unsigned char>(c);
    return code >= 0x3A && code <= 0x66 ? code - 0x37 : code - 0x30;
}

// base64Value computes positions in this string from character ranges, so the two must agree.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 6-bit value of a Base64 character, -1 for anything outside the alphabet.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Gives an empty text when the local time cannot be determined, because the buffer starts zeroed.
// The formats used here need at most 10 characters. localtime_r fills the caller's tm, unlike
// localtime with its shared static one.
std::string timeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[100] = {};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(text, sizeof text, format, &local);
    }
    return text;
}

// Closes the descriptor on each of getLocalAddress's return paths; a negative one from a failed
// socket() is left alone. A copy would close the same descriptor twice, so keep a single holder.
struct SocketFd {
    int fd;
    ~SocketFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string ipv4Text(const sockaddr& addr) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
}

// Must directly follow the failed ioctl, since any call in between may change errno. The caller
// passes its own line because __LINE__ here would name this function.
void logIoctlFailure(int line) {
    logLine("DEBUG: ioctl: %s [%s:%d]\n", std::strerror(errno), "utils", line);
}

} // namespace

// The text is assembled by hand, since printf-style formatting and logLine's allocation are not
// allowed in a signal handler.
void onSignal(int signum) {
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back at the end.
    const int savedErrno = errno;
    if (signum == SIGTERM) {
        // Set, never toggled: a second SIGTERM (CUPS repeats it) must not take the cancel back.
        // The cancel's time runs from the first one.
        timespec now{};
        // The time is stored before the flag is raised, so the code interrupted here finds it once
        // it sees the flag, unless the clock could not be read.
        if (cancelSignalNanoseconds.load(std::memory_order_relaxed) == 0 &&
            clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
            cancelSignalNanoseconds.store(static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec,
                                          std::memory_order_relaxed);
        }
        cancelFlag = 1;
        static const char kLine[] = "ERROR: QMVMON catch signal SIGTERM\n";
        writeRaw(kLine, sizeof kLine - 1);
    } else {
        char line[64] = "ERROR: QMVMON catch signal: ";
        size_t len = std::strlen(line);
        char digits[16];
        size_t n = 0;
        // Negating as unsigned avoids the overflow that -INT_MIN would cause.
        unsigned int value =
            signum < 0 ? 0U - static_cast<unsigned int>(signum) : static_cast<unsigned int>(signum);
        // Digits come out lowest first: 15 yields '5', '1', and the loop below reverses them. The
        // do-while gives 0 its one digit. With 28 characters of prefix, a sign, ten digits and the
        // newline, the line needs at most 40 of its 64 bytes.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < sizeof digits);
        if (signum < 0) {
            line[len++] = '-';
        }
        while (n > 0) {
            line[len++] = digits[--n];
        }
        line[len++] = '\n';
        writeRaw(line, len);
    }
    errno = savedErrno;
}

// Returns true when the whole delay passed without a cancel. A zero or negative delay skips the
// loop and just reports the flag.
bool waitUnlessCancelled(std::chrono::milliseconds delay) {
    using Clock = std::chrono::steady_clock;
    // How soon a cancel ends the wait.
    constexpr std::chrono::milliseconds kCancelCheckInterval(20);
    const Clock::time_point end = Clock::now() + delay;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        if (cancelFlag != 0) {
            return false;
        }
        // sleep_for may resume after a signal, so the wait is cut into slices: 50 ms becomes about
        // 20, 20 and 10, with the flag tested before each one.
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kCancelCheckInterval));
    }
    return cancelFlag == 0;
}

// Before any SIGTERM this is the clock's epoch, so test cancelFlag before measuring from it.
std::chrono::steady_clock::time_point cancelSignalledAt() {
    const int64_t nanoseconds = cancelSignalNanoseconds.load(std::memory_order_relaxed);
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

// out needs (n + 1) / 2 bytes for n characters; outLen may be null.
void hexToBytes(const char* text, unsigned char* out, unsigned int* outLen) {
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n / 2; ++i) {
        // The cast trims the high digit and the mask trims the low one: "a5" gives 0x2A0 | 0x05,
        // cut to 0xA5. Unmasked, the 'a' of "5a" would add 0x2A and spoil the upper half.
        out[i] = static_cast<unsigned char>((hexDigitValue(text[2 * i]) << 4) |
                                            (hexDigitValue(text[2 * i + 1]) & 0x0F));
    }
    // An odd last digit becomes a byte of its own: "123" gives 0x12, 0x03.
    if (n % 2 != 0) {
        out[n / 2] = static_cast<unsigned char>(hexDigitValue(text[n - 1]));
    }
    if (outLen != nullptr) {
        *outLen = static_cast<unsigned int>((n + 1) / 2);
    }
}

// outLen is read as well as written, so it needs a value on entry. On success it holds the number
// of characters, 4 for the bytes 0A FF, and no terminator is added. After -1 it is unchanged,
// though out may be partly filled.
int bytesToHex(const unsigned char* in, int inLen, char* out, int* outLen) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (inLen <= 0) {
        *outLen = 0;
        return 0;
    }
    for (int i = 0; i < inLen; ++i) {
        if (*outLen <= i) {
            return -1;
        }
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 0x0F];
    }
    *outLen = 2 * inLen;
    return 0;
}

// append() turns the initially null value into an array, so an empty list is written as null and
// not as []. Passing c_str() ends an item at its first NUL byte.
std::string toJsonArray(const std::vector<std::string>& items) {
    Json::Value array;
    for (const std::string& item : items) {
        array.append(Json::Value(item.c_str()));
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, array) + "\n";
}

// out needs four characters for each started group of three bytes, plus the terminator, which the
// returned length leaves out.
int base64Encode(const unsigned char* in, unsigned int len, char* out) {
    int written = 0;
    unsigned int i = 0;
    for (; i + 2 < len; i += 3) {
        const unsigned int group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[written++] = kBase64Alphabet[(group >> 18) & 0x3F];
        out[written++] = kBase64Alphabet[(group >> 12) & 0x3F];
        out[written++] = kBase64Alphabet[(group >> 6) & 0x3F];
        out[written++] = kBase64Alphabet[group & 0x3F];
    }
    // One left-over byte fills two characters and two bytes fill three; '=' completes the group.
    // The single byte 'M' becomes "TQ==".
    if (len - i == 1) {
        const unsigned int group = in[i] << 16;
        out[written++] = kBase64Alphabet[(group >> 18) & 0x3F];
        out[written++] = kBase64Alphabet[(group >> 12) & 0x3F];
        out[written++] = '=';
        out[written++] = '=';
    } else if (len - i == 2) {
        const unsigned int group = (in[i] << 16) | (in[i + 1] << 8);
        out[written++] = kBase64Alphabet[(group >> 18) & 0x3F];
        out[written++] = kBase64Alphabet[(group >> 12) & 0x3F];
        out[written++] = kBase64Alphabet[(group >> 6) & 0x3F];
        out[written++] = '=';
    }
    out[written] = '\0';
    return written;
}

// Returns the byte count, or 0 for empty as well as malformed text. out needs 3 * len / 4 bytes
// even when padding makes the result shorter, because a character also starts the byte after the
// one it completes.
int base64Decode(const char* in, unsigned int len, unsigned char* out) {
    if (len == 0 || len % 4 != 0 || base64Value(in[0]) < 0) {
        return 0;
    }
    unsigned long long bits = 0;
    for (unsigned int i = 0; i < len; ++i) {
        if (in[i] == '=') {
            break;
        }
        const int value = base64Value(in[i]);
        if (value < 0) {
            // Earlier groups are already in out by now, so the caller must go by the result and
            // not by the buffer.
            return 0;
        }
        // Every character completes at most one byte: byte k is done once 8 * (k + 1) bits arrived.
        bits += 6;
        const unsigned int sextet = i % 4;
        const unsigned int byte = i / 4 * 3;
        // In "TQ==", 'T' (19) sets the first byte to 76 and 'Q' (16) adds 1 to make 77, 'M'. It
        // also writes 0 to the second byte, which 12 bits / 8 = 1 leaves out of the count.
        switch (sextet) {
        case 0:
            out[byte] = static_cast<unsigned char>(value << 2);
            break;
        case 1:
            out[byte] = static_cast<unsigned char>(out[byte] | (value >> 4));
            out[byte + 1] = static_cast<unsigned char>((value & 0x0F) << 4);
            break;
        case 2:
            out[byte + 1] = static_cast<unsigned char>(out[byte + 1] | (value >> 2));
            out[byte + 2] = static_cast<unsigned char>((value & 0x03) << 6);
            break;
        default:
            out[byte + 2] = static_cast<unsigned char>(out[byte + 2] | value);
            break;
        }
    }
    return static_cast<int>(bits / 8);
}

// Empty fields are dropped, so leading, trailing and doubled separators leave no trace: ",a,,b"
// gives "a" and "b".
std::vector<std::string> splitString(const std::string& text, char sep) {
    std::vector<std::string> fields;
    std::string current;
    for (const char c : text) {
        if (c != sep) {
            current += c;
        } else if (!current.empty()) {
            fields.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) {
        fields.push_back(current);
    }
    return fields;
}

std::vector<std::string> splitString(const std::string& text, const std::string& sep) {
    std::vector<std::string> fields;
    // An empty separator would match at each position without advancing, and the loop below would
    // not end.
    if (sep.empty()) {
        if (!text.empty()) {
            fields.push_back(text);
        }
        return fields;
    }
    std::string current;
    size_t pos = 0;
    while (pos < text.size()) {
        // Matching runs left to right without overlap: "a---b" split at "--" gives "a" and "-b".
        // Near the end compare() sees just the remaining characters, so a partial separator stays
        // text.
        if (text.compare(pos, sep.size(), sep) == 0) {
            if (!current.empty()) {
                fields.push_back(current);
                current.clear();
            }
            pos += sep.size();
        } else {
            current += text[pos++];
        }
    }
    if (!current.empty()) {
        fields.push_back(current);
    }
    return fields;
}

std::string currentDateText() {
    return timeText("%Y-%m-%d");
}

std::string currentTimeText() {
    return timeText("%H:%M:%S");
}

std::string currentDateTimeText() {
    return currentDateText() + " " + currentTimeText();
}

std::string localHostName() {
    char name[256] = {};
    // One byte is held back because a truncated name may come without a terminator.
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    name[sizeof name - 1] = '\0';
    return name;
}

// Takes the first usable interface, searching from the end of the kernel's list. When none
// qualifies the result is still 0 with ip and mac untouched, so callers need to look at the texts
// too.
int getLocalAddress(std::string& ip, std::string& mac) {
    SocketFd sock{::socket(AF_INET, SOCK_DGRAM, 0)};
    if (sock.fd < 0) {
        logLine("socket: %s\n", std::strerror(errno));
        return -1;
    }
    // Room for 16 interfaces, as many as a desktop has in practice.
    ifreq entries[16];
    std::memset(entries, 0, sizeof entries);
    ifconf conf{};
    conf.ifc_len = sizeof entries;
    conf.ifc_req = entries;
    if (ioctl(sock.fd, SIOCGIFCONF, &conf) < 0) {
        logIoctlFailure(__LINE__);
        return -1;
    }
    // ifc_len went in as the buffer's capacity and comes back as the bytes filled.
    const int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    logLine("DEBUG: interface num = %d\n", count);

    for (int i = count - 1; i >= 0; --i) {
        ifreq request{};
        std::memcpy(request.ifr_name, entries[i].ifr_name, IFNAMSIZ);
        request.ifr_name[IFNAMSIZ - 1] = '\0';
        logLine("DEBUG: ndevice name: %s\n", oneLine(request.ifr_name).c_str());

        if (ioctl(sock.fd, SIOCGIFHWADDR, &request) < 0) {
            logIoctlFailure(__LINE__);
            return -1;
        }
        // Hardware and IP address share one union in ifreq, so the MAC must be turned into text
        // before the next ioctl overwrites it.
        const auto* hw = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
        char macText[32];
        std::snprintf(macText, sizeof macText, "%02x-%02x-%02x-%02x-%02x-%02x", hw[0], hw[1], hw[2], hw[3],
                      hw[4], hw[5]);
        logLine("DEBUG: device mac: %s\n", macText);
        // Loopback reports an all-zero hardware address and is passed over here.
        if (std::strcmp(macText, "00-00-00-00-00-00") == 0) {
            continue;
        }

        if (ioctl(sock.fd, SIOCGIFADDR, &request) < 0) {
            logIoctlFailure(__LINE__);
            return -1;
        }
        const std::string address = ipv4Text(request.ifr_addr);
        logLine("DEBUG: device ip: %s\n", address.c_str());
        if (address.compare(0, 9, "127.0.0.1") == 0) {
            continue;
        }
        ip = address;
        mac = macText;
        return 0;
    }
    return 0;
}

// Replaces control characters one for one, so the length stays the same and an embedded newline
// cannot start another log line. The unsigned view keeps UTF-8 bytes from counting as negative,
// and so as below 0x20.
std::string oneLine(const std::string& text) {
    std::string safe(text);
    for (char& c : safe) {
        const unsigned char code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F) {
            c = ' ';
        }
    }
    return safe;
}

// at must lie inside the text. A broken or cut-off sequence counts as a single byte, so a caller
// that steps by the result always advances. Overlong forms are not detected, unlike in
// wellFormedUtf8Length.
size_t utf8SequenceLength(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > text.size()) {
        return 1;
    }
    for (size_t i = at + 1; i < at + length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// Returns 0 for a malformed sequence, and codePoint must then be ignored, as it may hold a partial
// value. For E2 82 AC the lead gives 2, and the next bytes make it 0x82 and then 0x20AC.
size_t wellFormedUtf8Length(const std::string& text, size_t at, unsigned long& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned long minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF decodes to 0x2F, which belongs in one byte.
    // Surrogates and values above 0x10FFFF are not characters UTF-8 may encode.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        unsigned long codePoint = 0;
        const size_t length = wellFormedUtf8Length(text, at, codePoint);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string validUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        unsigned long codePoint = 0;
        const size_t length = wellFormedUtf8Length(text, at, codePoint);
        if (length == 0) {
            // Each bad byte becomes one U+FFFD and the scan moves on by just that byte, so a good
            // character behind a broken lead survives: E2 followed by 'A' gives U+FFFD and 'A'.
            // The result can thus outgrow the reserved size.
            valid += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        valid.append(text, at, length);
        at += length;
    }
    return valid;
}

void writeCupsLine(const std::string& line) {
    // A final newline is removed first, since oneLine would turn it into a trailing space; one is
    // added back after the cut.
    std::string text = line.size() > 0 && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    text = oneLine(text);
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + utf8SequenceLength(text, end);
        // One byte is kept for the newline, and a character is taken whole or not at all. With a
        // limit of 10, a three-byte character starting at offset 7 would end at 10, past 9, so the
        // text stops at 7.
        if (next > kMaxCupsLineLength - 1) {
            break;
        }
        end = next;
    }
    text.resize(end);
    text += '\n';
    // Lines written through stdio (none should be) go out first, so the order stays.
    std::fflush(stderr);
    writeRaw(text.data(), text.size());
}

void logLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf only measures, and it uses up its argument list; the second pass needs a
    // fresh one.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Empty text and formatting errors write nothing, not even a newline.
    if (needed > 0) {
        // vsnprintf also stores a terminating NUL, so the buffer is one larger and is trimmed
        // afterwards.
        std::string line(static_cast<size_t>(needed) + 1, '\0');
        std::vsnprintf(&line[0], line.size(), format, args);
        line.resize(static_cast<size_t>(needed));
        writeCupsLine(line);
    }
    va_end(args);
}
