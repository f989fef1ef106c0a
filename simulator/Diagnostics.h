#ifndef PRINTERSIM_DIAGNOSTICS_H
#define PRINTERSIM_DIAGNOSTICS_H

#include <string>

// The simulator's own messages: one line each on standard error, "printer-sim: " first, whole
// lines even when several connections write at once.
class Diagnostics {
public:
    static void line(const std::string& message);
};

#endif
