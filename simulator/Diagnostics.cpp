#include "Diagnostics.h"

#include <cstdio>
#include <mutex>

void Diagnostics::line(const std::string& message) {
    static std::mutex mutex;
    std::string text = "printer-sim: " + message;
    // One message, one line: a client's text must not break it.
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    text += '\n';
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
