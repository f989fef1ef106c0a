#pragma once
// The command line of a bench program that takes named whole numbers and switches: checked whole
// before the bench starts anything (a private cupsd, printers, a database).

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

struct BenchNumber {
    const char* name; // "--queues"
    int* value;       // holds the default; takes the given value
    int least;
    int most;
};

struct BenchSwitch {
    const char* name;
    bool* value;
};

// Reads argv into the numbers and switches. Returns -1 when the bench is to run; otherwise the exit
// status: 0 after --help (the usage on standard output), 2 for a command line it cannot use (what
// is wrong and the usage on standard error).
inline int readBenchArguments(int argc, char** argv, const char* usage, std::initializer_list<BenchNumber> numbers,
                              std::initializer_list<BenchSwitch> switches = {}) {
    const auto refuse = [usage](const std::string& what) {
        std::fprintf(stderr, "%s\n%s", what.c_str(), usage);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        bool known = false;
        for (const BenchSwitch& option : switches) {
            if (std::strcmp(name, option.name) == 0) {
                *option.value = true;
                known = true;
            }
        }
        for (const BenchNumber& option : numbers) {
            if (std::strcmp(name, option.name) != 0) {
                continue;
            }
            known = true;
            if (i + 1 >= argc) {
                return refuse(std::string(name) + " needs a value");
            }
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long number = std::strtol(text, &end, 10);
            if (*text == '\0' || *end != '\0' || errno != 0 || number < option.least || number > option.most) {
                return refuse(std::string(name) + " needs a whole number from " + std::to_string(option.least) +
                              " to " + std::to_string(option.most) + ": " + text);
            }
            *option.value = static_cast<int>(number);
        }
        if (!known) {
            return refuse(std::string("unknown option ") + name);
        }
    }
    return -1;
}
