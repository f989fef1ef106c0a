/*
 * Checks the free functions of Utils.h, mostly with tables of inputs and exact results. Where
 * possible the expected value comes from elsewhere: Base64 is compared with the command-line tool,
 * and hex with a small formatter kept here. The address lookup depends on the machine, so one test
 * only checks that its results agree with each other, while another runs it in a child process
 * whose network interfaces are set up for the purpose. The signal test works on the global
 * cancelFlag and the process's SIGTERM handler, and puts both back.
 */
#include "Utils.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Written separately from bytesToHex so that the decoding tests do not depend on the encoder.
std::string hexOf(const unsigned char* bytes, size_t len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < len; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// Returns the command's standard output. The exit status is dropped, and a pipe that cannot be
// opened gives an empty string, so a failure shows only as a mismatch in the caller.
std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    pclose(pipe);
    return output;
}

} // namespace

// A digit without a partner becomes the low half of a byte of its own: "ABC" gives AB and 0C, not
// 0A and BC.
TEST(HexCodec, DecodesPairsOfEitherCaseAndALoneLastDigit) {
    struct Case {
        const char* text;
        const char* bytes;
        unsigned int length;
    } cases[] = {
        {"", "", 0},
        {"0A1b", "0A1B", 2},
        {"ABC", "AB0C", 2},
        {"ff00", "FF00", 2},
        {"3a7e01c45e92e80f66d12c9ab740f518", "3A7E01C45E92E80F66D12C9AB740F518", 16},
        {"7", "07", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[32] = {};
        // A value no case expects, so a length that was never written is noticed, also for the
        // empty text.
        unsigned int length = 99;
        hexToBytes(c.text, out, &length);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(hexOf(out, length), c.bytes);
    }
}

TEST(HexCodec, EncodesUpperCaseWithinTheBound) {
    const unsigned char bytes[] = {0x0A, 0xFF};
    // The bound counts input bytes, not characters: 2 is enough for two bytes, though they make
    // four characters. On success the length becomes the number of characters. On failure it is
    // the number of bytes converted, so a bound of 1 gives -1, "0A" and length 1.
    struct Case {
        int bound;
        int result;
        int lengthAfter;
        std::string written;
    } cases[] = {
        {2, 0, 4, "0AFF"},
        {10, 0, 4, "0AFF"},
        {1, -1, 1, "0A"},
        {0, -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        char out[8];
        std::memset(out, '#', sizeof out);
        int length = c.bound;
        EXPECT_EQ(bytesToHex(bytes, 2, out, &length), c.result);
        EXPECT_EQ(length, c.lengthAfter);
        EXPECT_EQ(std::string(out, c.written.size()), c.written);
        // The character after the last digit is still the filler, so no terminating NUL is written
        // either; callers must go by the length.
        EXPECT_EQ(out[c.written.size()], '#') << "wrote past the converted bytes";
    }
    int length = 5;
    char out[1];
    EXPECT_EQ(bytesToHex(bytes, 0, out, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST(Base64Codec, EncodesLikeTheBase64Tool) {
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    const TemporaryFolder folder;
    // The lengths cover all three remainders by 3, and with them no, one and two "=" at the end.
    for (unsigned int len : {0U, 1U, 2U, 3U, 4U, 5U, 16U, 32U, 100U, 1000U}) {
        SCOPED_TRACE(len);
        std::vector<unsigned char> data(len);
        for (auto& b : data) {
            b = static_cast<unsigned char>(random());
        }
        // The filler lets the test see that the NUL after the text was really written.
        std::vector<char> out(4 * ((len + 2) / 3) + 1, '#');
        const int written = base64Encode(data.data(), len, out.data());
        EXPECT_EQ(written, static_cast<int>(4 * ((len + 2) / 3)));
        EXPECT_EQ(out[written], '\0');

        const std::string path = folder.write("base64-input", std::string(data.begin(), data.end()));
        // Without -w 0 the tool would break long output into lines and the longer inputs would not
        // match.
        std::string expected = runCommand(std::string(QMVMON_BASE64) + " -w 0 " + path);
        EXPECT_EQ(std::string(out.data()), expected);

        // Room for three bytes per four characters, counting those that "=" stands for: one input
        // byte gives 4 characters and a buffer of 4.
        std::vector<unsigned char> back(3 * written / 4 + 1);
        if (written > 0) {
            EXPECT_EQ(base64Decode(out.data(), written, back.data()), static_cast<int>(len));
            EXPECT_EQ(std::memcmp(back.data(), data.data(), len), 0);
        }
    }
}

// A refusal returns 0, the same as empty text, so the result alone does not tell them apart.
// "QUJD\nQQ=" has 8 characters and passes the length rule; it is the line feed that gets it
// refused.
TEST(Base64Codec, DecodeStopsAtPaddingAndRefusesInvalidText) {
    struct Case {
        const char* text;
        int result;
        const char* bytes; // hex of the bytes decoded when result > 0
    } cases[] = {
        {"QQ==", 1, "41"},     {"QUI=", 2, "4142"},
        {"QUJD", 3, "414243"}, {"QQ=x", 1, "41"}, // nothing after the first "=" is looked at
        {"QQ=!", 1, "41"},     {"QUJDQQ==", 4, "41424341"},
        {"QUJ", 0, ""},                         // not a multiple of 4
        {"", 0, ""},           {"=QUJ", 0, ""}, // begins with "="
        {"QU!D", 0, ""},                        // outside the alphabet
        {"QUJ-", 0, ""},       {"QUJD\nQQ=", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[16] = {};
        const int result = base64Decode(c.text, static_cast<unsigned int>(std::strlen(c.text)), out);
        EXPECT_EQ(result, c.result);
        if (result > 0) {
            EXPECT_EQ(hexOf(out, static_cast<size_t>(result)), c.bytes);
        }
    }
}

TEST(JsonArray, IsCompactWithALineFeedAndNullWhenEmpty) {
    // An empty list becomes null, not [].
    EXPECT_EQ(toJsonArray({}), "null\n");
    EXPECT_EQ(toJsonArray({"pageCount"}), "[\"pageCount\"]\n");
    EXPECT_EQ(toJsonArray({"model", "runningMode"}), "[\"model\",\"runningMode\"]\n");
    EXPECT_EQ(toJsonArray({"a\"b", ""}), "[\"a\\\"b\",\"\"]\n");
}

TEST(SplitString, DropsEmptyFields) {
    using Fields = std::vector<std::string>;
    // The parentheses keep the preprocessor from taking the comma inside the braces as one between
    // macro arguments.
    EXPECT_EQ(splitString("a::b", ':'), (Fields{"a", "b"}));
    EXPECT_EQ(splitString(":a:b:", ':'), (Fields{"a", "b"}));
    EXPECT_EQ(splitString("", ':'), Fields{});
    EXPECT_EQ(splitString(":::", ':'), Fields{});
    EXPECT_EQ(splitString("socket://host:9100", ':'), (Fields{"socket", "//host", "9100"}));

    EXPECT_EQ(splitString("a::b", std::string("::")), (Fields{"a", "b"}));
    EXPECT_EQ(splitString("a:b::c", std::string("::")), (Fields{"a:b", "c"}));
    EXPECT_EQ(splitString("::a::::b::", std::string("::")), (Fields{"a", "b"}));
    // Matching goes from left to right: the first two colons are the separator and the third
    // belongs to the next field.
    EXPECT_EQ(splitString("a:::b", std::string("::")), (Fields{"a", ":b"}));
    EXPECT_EQ(splitString("", std::string("::")), Fields{});
}

TEST(CancelSignal, SigtermSetsTheFlagAndASecondOneKeepsItSet) {
    cancelFlag = 0;
    std::signal(SIGTERM, onSignal);
    ::testing::internal::CaptureStderr();
    std::raise(SIGTERM);
    EXPECT_EQ(cancelFlag, 1);
    // Had the first signal put the default action back, this one would end the test program.
    std::raise(SIGTERM);
    EXPECT_EQ(cancelFlag, 1);
    cancelFlag = 0;
    // Called directly, without raising the signal. Signals other than SIGTERM are logged by number
    // and leave the flag alone; SIGUSR1 is 10 on x86 and ARM Linux.
    onSignal(SIGUSR1);
    EXPECT_EQ(cancelFlag, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: QMVMON catch signal SIGTERM\n"
                                                        "ERROR: QMVMON catch signal SIGTERM\n"
                                                        "ERROR: QMVMON catch signal: 10\n");
    // Later tests and the children they fork should end on SIGTERM as usual.
    std::signal(SIGTERM, SIG_DFL);
}

TEST(OneLine, TurnsEveryControlCharacterIntoABlank) {
    EXPECT_EQ(oneLine("report.pdf"), "report.pdf");
    // Left as it was, the line feed would let the rest of the text stand as a line of its own.
    EXPECT_EQ(oneLine("a\nSTATE: +x"), "a STATE: +x");
    // The length is given because the text contains a NUL. The literal is split after \x7f since
    // the b would otherwise be read as part of the hex escape. Each control character gives one
    // blank, so the five in a row give five.
    EXPECT_EQ(oneLine(std::string("a\r\n\t\x1b\x7f"
                                  "b\0c",
                                  9)),
              "a     b c");
    // Bytes above 0x7f, as in UTF-8 text, must come through unchanged.
    EXPECT_EQ(oneLine("报告\"1\".pdf"), "报告\"1\".pdf");
}

// Only the form is checked, as the values change with the clock. regex_match covers the whole
// text, so a trailing line feed would fail.
TEST(LocalTime, TextsHaveTheirFixedForms) {
    EXPECT_TRUE(std::regex_match(currentDateText(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
    EXPECT_TRUE(std::regex_match(currentTimeText(), std::regex(R"(\d{2}:\d{2}:\d{2})")));
    EXPECT_TRUE(
        std::regex_match(currentDateTimeText(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

TEST(LocalAddress, FindsANonLoopbackInterfaceOrNothing) {
    std::string ip;
    std::string mac;
    ::testing::internal::CaptureStderr();
    const int result = getLocalAddress(ip, mac);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0);
    EXPECT_NE(log.find("DEBUG: interface num = "), std::string::npos);
    // Finding no interface still counts as success with both texts empty; one without the other is
    // not allowed.
    EXPECT_EQ(ip.empty(), mac.empty());
    if (!ip.empty()) {
        EXPECT_NE(ip.compare(0, 9, "127.0.0.1"), 0);
        EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9a-f]{2}-){5}[0-9a-f]{2}"))) << mac;
        EXPECT_NE(mac, "00-00-00-00-00-00");
        EXPECT_NE(log.find("DEBUG: device ip: " + ip + "\n"), std::string::npos);
    }
}

namespace {

struct AddressRun {
    // Differs from the 0 expected, so a result that was never filled in stands out.
    int result = -99;
    std::string ip;
    std::string mac;
};

// Runs getLocalAddress in a child with a network namespace of its own, set up by the ip commands
// given. Returns false when the machine does not allow that (no root, no iproute2).
bool addressInPrivateNetwork(const std::vector<std::string>& setup, AddressRun& run) {
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // Done after the fork, so only the child and the commands it starts see the new network.
        // Exit status 3 tells the parent that the setup was not possible.
        if (unshare(CLONE_NEWNET) != 0) {
            _exit(3);
        }
        for (const std::string& command : setup) {
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
                _exit(3);
            }
        }
        std::string ip;
        std::string mac;
        freopen("/dev/null", "w", stderr);
        const int result = getLocalAddress(ip, mac);
        const std::string text = std::to_string(result) + " " + ip + " " + mac;
        (void)!write(out[1], text.data(), text.size());
        // Leaves without running exit handlers or flushing stdio buffers copied from the parent,
        // which would print test output twice.
        _exit(0);
    }
    // The parent must give up its own write end, or the read below would wait forever when the
    // child ends without writing.
    close(out[1]);
    char buffer[256] = {};
    // One read is enough, as the child sends its short text in a single write. A child that gave
    // up early makes it return 0.
    const ssize_t n = read(out[0], buffer, sizeof buffer - 1);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n <= 0) {
        return false;
    }
    std::istringstream fields(buffer);
    // Without an address the text is "0" and blanks, so both strings stay empty.
    fields >> run.result >> run.ip >> run.mac;
    return true;
}

} // namespace

TEST(LocalAddress, TakesTheLastListedUsableInterfaceWithItsOwnMac) {
    struct Case {
        const char* what;
        std::vector<std::string> setup;
        std::string ip;
        std::string mac;
    } cases[] = {
        {"loopback only", {"ip link set lo up"}, "", ""},
        {"the last listed interface wins",
         {"ip link set lo up", "ip link add d0 address 02:00:00:00:00:01 type bridge",
          "ip addr add 10.1.2.3/24 dev d0", "ip link add d1 address 02:00:00:00:00:02 type bridge",
          "ip addr add 10.9.9.9/24 dev d1"},
         "10.9.9.9",
         "02-00-00-00-00-02"},
        {"addresses beginning 127.0.0.1 are passed over, and so is their MAC",
         {"ip link set lo up", "ip link add d0 address 02:00:00:00:00:01 type bridge",
          "ip addr add 10.1.2.3/24 dev d0", "ip link add d1 address 02:00:00:00:00:03 type bridge",
          "ip addr add 127.0.0.10/8 dev d1"},
         "10.1.2.3",
         "02-00-00-00-00-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AddressRun run;
        if (!addressInPrivateNetwork(c.setup, run)) {
            // Ends the whole test, not just this case, since the others need the same rights.
            GTEST_SKIP() << "no private network namespace here (needs root and iproute2)";
        }
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.ip, c.ip);
        EXPECT_EQ(run.mac, c.mac);
    }
}
