/*
 * Wraps jsoncpp with one set of rules for reading and one for writing. parse and readFile share
 * parseWithErrors and differ in how they report a bad text: parse returns false, readFile throws
 * with the parser's message.
 */
#include "JsonText.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

bool parseWithErrors(const std::string& text, Json::Value& out, std::string& errors) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Has to follow strictMode, which would overwrite this setting and the next.
    builder["allowComments"] = true;
    // Clients send bare values too (a null request list, a text).
    builder["strictRoot"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Parsed into a local value, so that a failure halfway leaves nothing in `out`.
    Json::Value value;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return false;
    }
    out = std::move(value);
    return true;
}

} // namespace

bool JsonText::parse(const std::string& text, Json::Value& out) {
    std::string errors;
    return parseWithErrors(text, out, errors);
}

std::string JsonText::compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

Json::Value JsonText::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json::Value value;
    std::string errors;
    // An empty file arrives here as an empty text and is reported as invalid JSON.
    if (!parseWithErrors(text.str(), value, errors)) {
        throw std::runtime_error(path + " is not valid JSON: " + errors);
    }
    return value;
}
