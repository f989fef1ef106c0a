#ifndef PRINTERSIM_JSONTEXT_H
#define PRINTERSIM_JSONTEXT_H

#include <json/json.h>

#include <string>

// JSON texts as the printer writes and reads them inside RPC string fields.
class JsonText {
public:
    // Strict parse of a whole text; false (and `out` untouched) when it is not one JSON document.
    static bool parse(const std::string& text, Json::Value& out);
    // Compact UTF-8 text: no blanks, no line breaks.
    static std::string compact(const Json::Value& value);
    // Reads a whole file as JSON; throws std::runtime_error naming the file and the problem.
    static Json::Value readFile(const std::string& path);
};

#endif
