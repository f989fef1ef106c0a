// The C++ side of the check against Python's Thrift library (python/check_model_interop.py).
//
//   ModelInteropTool echo IN_DIR OUT_DIR   reads IN_DIR/<Structure>.bin for every structure and
//                                          writes what it read to OUT_DIR/<Structure>.bin
//   ModelInteropTool write OUT_DIR         writes the structures below, built in C++, to
//                                          OUT_DIR/<case>.bin for Python to check field by field
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "ModelTestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace m = qv::rpc::model;
using namespace qv::rpc::test;

// Binary mode keeps newline bytes as they are on platforms that would expand them. An existing
// file of the same name is replaced.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, and writing to it keeps it so; this one
    // test therefore covers both the open and the write.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Throws for a file that cannot be opened, so that a missing input is not taken for an empty
    // one.
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads and rewrites each structure with the same generated code, so a field lost on either side
// is missing from the output. The first failure throws and ends the run; files written before it
// stay in place.
int echo(const fs::path& in, const fs::path& out) {
    fs::create_directories(out);
    int count = 0;
    forEachStructure([&](auto tag) {
        using T = typename decltype(tag)::type;
        // The name comes from the structure's own text output, so LoginArgs is looked up as
        // "LoginArgs.bin" in both directories.
        const std::string name = structureName<T>() + ".bin";
        T value;
        deserializeInto(value, readFile(in / name));
        writeFile(out / name, serialize(value));
        ++count;
    });
    std::cout << "echoed " << count << " structures\n";
    return 0;
}

// Each file is named after its structure and its case, as in "LoginArgs.emptyDomain.bin", so one
// structure can have several cases.
int writeCases(const fs::path& out) {
    fs::create_directories(out);

    m::LoginArgs login;
    login.__set_account("defaultUser");
    login.__set_password("");
    // The setter also turns on the presence flag, so domain is written as a present field whatever
    // its value.
    login.__set_domain("");
    writeFile(out / "LoginArgs.emptyDomain.bin", serialize(login));

    m::GetVersionResponse version;
    version.version[m::ModuleType::API] = "2.0.0";
    version.version[m::ModuleType::SERVER] = "Server-2.1.3-45";
    // Filling the map directly does not touch its presence flag, so it is set by hand; Thrift
    // leaves an optional field without its flag out of the output.
    version.__isset.version = true;
    writeFile(out / "GetVersionResponse.twoModules.bin", serialize(version));

    m::GetPrinterStatusResponse status;
    status.__set_printerStatus(m::PrinterStatus::CRITICAL_ALERT_ACTIVE);
    // The list holds NOPAPER twice and a value given by number. Both repeats, the order and the
    // 256 have to survive, since a Thrift list is no set and enums travel as plain 32-bit
    // integers.
    status.__set_printerErrorCode({m::PrinterError::NOPAPER, m::PrinterError::JAMMED,
                                   static_cast<m::PrinterError::type>(256), m::PrinterError::NOPAPER});
    status.__set_customPrinterError("100201,100305");
    writeFile(out / "GetPrinterStatusResponse.alerts.bin", serialize(status));

    m::SubmitJobDataArgs block;
    block.__set_token("tok");
    block.__set_jobID("42");
    // This is 2^32, the first value past 32 unsigned bits; cut to 32 bits it would arrive as 0.
    block.__set_index(4294967296LL);
    std::string bytes;
    // Every byte value once, from 0 to 255. It includes the zero byte and sequences that are not
    // valid UTF-8, so the field survives only if both sides treat it as binary and go by its
    // length.
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    block.__set_blockData(bytes);
    writeFile(out / "SubmitJobDataArgs.allByteValues.bin", serialize(block));

    m::UpgradeArgs upgrade;
    // ModuleType has no name for 7; the number must still be written as it is. The -1 below checks
    // the sign of a 64-bit field.
    upgrade.__set_type(static_cast<m::ModuleType::type>(7));
    upgrade.__set_index(-1);
    upgrade.__set_hasNextBlock(false);
    writeFile(out / "UpgradeArgs.lastBlock.bin", serialize(upgrade));

    m::UpgradeResponse upgraded;
    upgraded.__set_resultCode(m::ResultCode::CODE_USER_INVALID);
    upgraded.__set_jodID("job-7");
    upgraded.__set_dataOffset(-5);
    writeFile(out / "UpgradeResponse.jodID.bin", serialize(upgraded));

    m::FactoryFunctionArgs factory;
    factory.__set_functionName("getVersion");
    // The escapes are six bytes, two characters of three bytes each in UTF-8, inside a JSON text.
    factory.__set_inputParam("{\"getVersion\":\"\xe6\x89\x93\xe5\x8d\xb0\"}");
    factory.__set_inputParamData("");
    writeFile(out / "FactoryFunctionArgs.emptyBlock.bin", serialize(factory));

    m::RequestContext request;
    m::GetTimeArgs time;
    time.__set_token("t");
    // The arguments are set in the opposite order to the structure's fields, where loginArgs comes
    // first. The order of the setters does not reach the bytes, because the generated writer goes
    // through the fields in its own fixed order.
    request.__set_getTimeArgs(time);
    request.__set_loginArgs(login);
    writeFile(out / "RequestContext.loginAndTime.bin", serialize(request));

    m::ResponseContext reply;
    m::GetJobStatusResponse job;
    job.__set_resultCode(m::ResultCode::CODE_PRINT_JOBNOTFOUND);
    job.__set_jobStatus(m::JobStatus::CANCELING);
    reply.__set_getJobStatusResponse(job);
    writeFile(out / "ResponseContext.jobStatus.bin", serialize(reply));

    m::CancelPrintArgs cancel;
    cancel.__set_token("t");
    cancel.__set_jobID("42");
    cancel.__set_reason(m::CancelReason::USERCANCEL);
    writeFile(out / "CancelPrintArgs.userCancel.bin", serialize(cancel));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        // The argument count is checked together with the command, so a missing or extra directory
        // ends in the usage text. Exit codes: 0 for success, 1 for an exception, 2 for wrong
        // usage.
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "echo" && argc == 4) {
            return echo(argv[2], argv[3]);
        }
        if (command == "write" && argc == 3) {
            return writeCases(argv[2]);
        }
        std::cerr << "usage: " << argv[0] << " echo IN_DIR OUT_DIR | write OUT_DIR\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
}
