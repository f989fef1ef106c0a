#ifndef QMVMON_CUPSOPTIONS_H
#define QMVMON_CUPSOPTIONS_H

#include <cups/cups.h>

#include <cstring>
#include <string>

// The job's options argument as cupsParseOptions reads it, freed with the object.
class CupsOptions {
public:
    explicit CupsOptions(const std::string& options) {
        count_ = cupsParseOptions(options.c_str(), 0, &options_);
    }
    ~CupsOptions() { cupsFreeOptions(count_, options_); }
    CupsOptions(const CupsOptions&) = delete;
    CupsOptions& operator=(const CupsOptions&) = delete;

    // The option's value, null when the job does not set it.
    const char* get(const char* name) const { return cupsGetOption(name, count_, options_); }

    // Whether the option is set and its value contains the text.
    bool contains(const char* name, const char* part) const {
        const char* value = get(name);
        return value != nullptr && std::strstr(value, part) != nullptr;
    }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

#endif
