/*
 * Turns the command line into a simulator configuration, checking values as they are read. The
 * loop stores simple values directly but holds back file names, the built-in key, fault rules and
 * state overrides. After the loop the settings file is loaded and then the scenario, and the
 * held-back values are laid over them, so the order of different options on the command line does
 * not decide which one wins. Problems found here are thrown as std::runtime_error.
 */
#include "SimulatorOptions.h"

#include "CryptoText.h"
#include "JsonText.h"
#include "Scenario.h"

#include <arpa/inet.h>

#include <set>
#include <stdexcept>

namespace {

// stoi stops at the first character that is not a digit, so the count of characters used is
// compared with the length: "9100x" uses 4 of 5 and is refused, and "70000" fails the range check.
int portNumber(const std::string& text) {
    size_t used = 0;
    int port = -1;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
        // stoi throws on empty text and on overflow. For empty text the lengths then match, 0 and
        // 0, but port is still -1 and fails the range check.
        used = 0;
    }
    if (used != text.size() || port < 1 || port > 65535) {
        throw std::runtime_error("not a port number: " + text);
    }
    return port;
}

// An IPv4 address in dotted decimal, four numbers from 0 to 255 (no host names: what the printer
// listens on is what its ready line and the programs name).
std::string ipv4Address(const std::string& text) {
    in_addr address{};
    // inet_pton returns 1 only for a valid address and 0 for malformed text, so the comparison is
    // with 1.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        throw std::runtime_error("--address needs an IPv4 address (four numbers from 0 to 255): " + text);
    }
    return text;
}

} // namespace

// The defaults and port numbers are written out as text, so a change to them elsewhere has to be
// repeated here.
const char* SimulatorOptions::usage() {
    return "Usage: printer-sim [options]\n"
           "  --address ADDR        IPv4 address of this machine to listen on (default 127.0.0.1); ports "
           "9202, 9201 and the raw port\n"
           "  --raw-port N          port of the raw print data stream (default 9100)\n"
           "  --output DIR          folder for jobs and the call log (default ./printer-sim-output)\n"
           "  --call-log FILE       the call log (default DIR/calls.jsonl)\n"
           "  --ready-file FILE     written once every port listens\n"
           "  --settings FILE       built-in key, check plaintext and accounts (JSON)\n"
           "  --builtin-key HEX     the built-in key, 32 hexadecimal digits\n"
           "  --scenario FILE       initial state and faults (JSON)\n"
           "  --fault JSON          one fault rule; may be repeated\n"
           "  --server-version TEXT the SERVER module's version text\n"
           "  --mode MODE           STANDARD, COMPAT or FORWARD (sets the firewall table's RAW rule)\n"
           "  --print-key HEX       a fixed print key instead of a random one\n"
           "  --web-port N          serve the web pages over HTTP on port N (the printer's is 9310)\n"
           "  --web-tls-port N      serve them over HTTPS on port N, with a self-signed certificate\n"
           "  --help                this text\n";
}

SimulatorOptions SimulatorOptions::parse(const std::vector<std::string>& arguments) {
    SimulatorOptions options;
    options.config.outputFolder = "printer-sim-output";
    // Kept apart because loading a scenario assigns the whole fault list and would drop rules
    // already stored in the configuration.
    std::vector<FaultInjector::Rule> extraFaults;
    std::string settingsFile;
    std::string builtinKey;
    std::string scenarioFile;
    // Collects the state members set by options until the scenario's state is in place, since that
    // state is assigned as a whole.
    Json::Value overrides(Json::objectValue);

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") {
            // Parsing goes on after --help, so a later bad argument still throws.
            options.help = true;
            continue;
        }
        // Each name listed here needs its own branch below; one without a branch would fall into
        // the last else and be treated as --print-key.
        static const std::set<std::string> withValue = {
            "--address",  "--raw-port", "--output",         "--call-log", "--web-port",  "--web-tls-port",
            "--ready-file", "--settings", "--builtin-key", "--scenario", "--fault", "--server-version",
            "--mode",     "--print-key"};
        if (withValue.count(name) == 0) {
            throw std::runtime_error((name.rfind("--", 0) == 0 ? "unknown option " : "unknown argument ") + name);
        }
        if (i + 1 >= arguments.size()) {
            throw std::runtime_error(name + " needs a value");
        }
        // Moves past the value, so the loop's own increment lands on the next option. The value is
        // taken as it stands, even if it begins with two dashes.
        const std::string& value = arguments[++i];
        if (name == "--address") {
            options.config.address = ipv4Address(value);
        } else if (name == "--raw-port") {
            options.config.rawPort = portNumber(value);
        } else if (name == "--output") {
            options.config.outputFolder = value;
        } else if (name == "--call-log") {
            options.config.callLogPath = value;
        } else if (name == "--web-port") {
            options.webPort = portNumber(value);
        } else if (name == "--web-tls-port") {
            options.webTlsPort = portNumber(value);
        } else if (name == "--ready-file") {
            options.readyFile = value;
        } else if (name == "--settings") {
            settingsFile = value;
        } else if (name == "--builtin-key") {
            builtinKey = value;
        } else if (name == "--scenario") {
            scenarioFile = value;
        } else if (name == "--fault") {
            Json::Value rule;
            if (!JsonText::parse(value, rule)) {
                throw std::runtime_error("--fault needs a JSON object: " + value);
            }
            extraFaults.push_back(FaultInjector::parseRule(rule));
        } else if (name == "--server-version") {
            overrides["versions"]["SERVER"] = value;
        } else if (name == "--mode") {
            if (value != "STANDARD" && value != "COMPAT" && value != "FORWARD") {
                throw std::runtime_error("--mode must be STANDARD, COMPAT or FORWARD: " + value);
            }
            overrides["mode"] = value;
        } else {
            CryptoText::Bytes key;
            // Decoded only to check it: the key size of 16 bytes means 32 digits. The state
            // receives the text, not the bytes.
            if (!CryptoText::fromHex(value, SimulatorSettings::Key().size(), key)) {
                throw std::runtime_error("--print-key needs 32 hexadecimal digits");
            }
            overrides["printKey"] = value;
        }
    }
    // Checked after the loop, so that it applies to the final value, be it the default or the last
    // --raw-port given. The command and print listeners already use these two ports.
    if (options.config.rawPort == PrinterSimulator::kCommandPort ||
        options.config.rawPort == PrinterSimulator::kPrintPort) {
        throw std::runtime_error("the raw port must differ from 9202 and 9201");
    }

    // The file comes before --builtin-key because loadFile may replace the key; in this order the
    // option wins.
    if (!settingsFile.empty()) {
        options.config.settings.loadFile(settingsFile);
    }
    if (!builtinKey.empty()) {
        options.config.settings.setBuiltinKeyHex(builtinKey);
    }
    // Options given on the command line win over the scenario file.
    if (!scenarioFile.empty()) {
        Scenario scenario = Scenario::loadFile(scenarioFile);
        options.config.initialState = scenario.state;
        options.config.faults = scenario.faults;
    }
    // Must come before the writes below, because JsonCpp cannot index an array or a plain value by
    // name. Null is allowed: it becomes an object on the first write.
    if (!options.config.initialState.isNull() && !options.config.initialState.isObject()) {
        throw std::runtime_error(scenarioFile + ": \"state\" must be a JSON object");
    }
    Json::Value& state = options.config.initialState;
    for (const auto& member : overrides.getMemberNames()) {
        if (member == "versions") {
            // Replaces only the SERVER entry, so versions that the scenario gives for other
            // modules survive. Assigning the whole "versions" member would lose them.
            state["versions"]["SERVER"] = overrides["versions"]["SERVER"];
        } else {
            state[member] = overrides[member];
        }
    }
    // Scenario rules come first, followed by the --fault rules in the order given.
    options.config.faults.insert(options.config.faults.end(), extraFaults.begin(), extraFaults.end());
    return options;
}
