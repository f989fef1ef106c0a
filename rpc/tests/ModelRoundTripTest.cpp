// Every structure with every field set, written by Python's Thrift library from the same IDL
// (see python/model_fixtures.py): C++ must read the values, write the very same bytes, and
// read its own bytes back, copy and swap without losing a field or a presence flag.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"

namespace {

namespace m = qv::rpc::model;
using namespace qv::rpc::test;

// A file that cannot be opened yields an empty string instead of an error, which is why the round
// trip test checks for emptiness before it reads.
std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(QV_MODEL_FIXTURE_DIR) / (name + ".bin"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ModelRoundTrip, EveryStructureKeepsEveryFieldThroughWriteReadCopyAndSwap) {
    std::set<std::string> covered;
    forEachStructure([&](auto tag) {
        using T = typename decltype(tag)::type;
        const std::string name = structureName<T>();
        SCOPED_TRACE(name);
        covered.insert(name);
        const std::string bytes = fixture(name);
        // ASSERT returns from the lambda only, so a structure without a fixture fails by itself
        // and the remaining ones are still checked.
        ASSERT_FALSE(bytes.empty()) << "no fixture";

        T value;
        deserializeInto(value, bytes);
        // Rules out a read that leaves the structure at its defaults, which would pass the copy
        // and swap checks below.
        EXPECT_NE(value, T());
        // Absent optional fields print as <null>, those of nested structures too, so one search of
        // the text covers the presence flags at every depth.
        EXPECT_EQ(printed(value).find("<null>"), std::string::npos) << "a field did not arrive: " << value;

        const std::string written = serialize(value);
        // Compared as hex so that a mismatch can be read in the test output.
        EXPECT_EQ(hexFromBytes(written), hexFromBytes(bytes));
        EXPECT_EQ(deserialize<T>(written), value);

        const T copy(value);
        EXPECT_EQ(copy, value);
        T assigned;
        assigned = value;
        EXPECT_EQ(assigned, value);
        T swapped;
        T source(value);
        swap(swapped, source);
        EXPECT_EQ(swapped, value);
        // Swapping with a default structure must leave the source at its defaults, presence flags
        // included; a field forgotten by swap would stay behind here.
        EXPECT_EQ(source, T());
    });

    // A structure of the IDL missing from the lists above would go untested.
    for (const auto& entry : std::filesystem::directory_iterator(QV_MODEL_FIXTURE_DIR)) {
        // The stem of "LoginArgs.bin" is "LoginArgs". This check finds fixtures without a listed
        // type, while the emptiness check above finds listed types without a fixture.
        EXPECT_EQ(covered.count(entry.path().stem().string()), 1u) << entry.path();
    }
}

// Compares with literal values, because a round trip alone would also pass if reading and writing
// were wrong in the same way.
TEST(ModelRoundTrip, ValuesWrittenInPythonReadTheSameInCpp) {
    const auto login = deserialize<m::LoginArgs>(fixture("LoginArgs"));
    EXPECT_EQ(login.account, "LoginArgs.account-\xe6\x89\x93\xe5\x8d\xb0");
    EXPECT_TRUE(login.__isset.domain);

    const auto block = deserialize<m::SubmitJobDataArgs>(fixture("SubmitJobDataArgs"));
    // This is -1099511627779, far outside 32 bits and negative, so both width and sign are tested.
    EXPECT_EQ(block.index, -(int64_t(1) << 40) - 3);
    // The length of 6 is given because the literal begins with a zero byte, where a plain C string
    // would end.
    EXPECT_EQ(block.blockData, std::string("\x00\x01\x7f\x80\xff\x00", 6) + "blockData");

    const auto upgrade = deserialize<m::UpgradeArgs>(fixture("UpgradeArgs"));
    // This is 8589934596; cut to 32 bits it would be 4.
    EXPECT_EQ(upgrade.index, (int64_t(1) << 33) + 4);
    EXPECT_EQ(upgrade.type, 9);
    EXPECT_TRUE(upgrade.hasNextBlock);

    const auto status = deserialize<m::GetPrinterStatusResponse>(fixture("GetPrinterStatusResponse"));
    EXPECT_EQ(status.resultCode, m::ResultCode::CODE_PRINT_EAGAIN);
    // The order, the repeated NOPAPER and the 0 in the middle must all come through the list
    // unchanged.
    const std::vector<m::PrinterError::type> errors = {
        m::PrinterError::NOPAPER, static_cast<m::PrinterError::type>(0),
        static_cast<m::PrinterError::type>(7), m::PrinterError::NOPAPER,
        static_cast<m::PrinterError::type>(256)};
    EXPECT_EQ(status.printerErrorCode, errors);

    const auto version = deserialize<m::GetVersionResponse>(fixture("GetVersionResponse"));
    // The order of the entries here does not matter, since the map sorts them by key.
    const std::map<m::ModuleType::type, std::string> versions = {{m::ModuleType::SERVER, "Server-2.1.3-45"},
                                                                 {m::ModuleType::FIRMWARE, "fw-1.0"},
                                                                 {m::ModuleType::API, "2.0.0"}};
    EXPECT_EQ(version.version, versions);

    const auto reply = deserialize<m::ResponseContext>(fixture("ResponseContext"));
    EXPECT_EQ(reply.upgradeResponse.jodID, "UpgradeResponse.jodID-\xe6\x89\x93\xe5\x8d\xb0");
    EXPECT_EQ(reply.factoryFunctionResponse.outputParamData,
              std::string("\x00\x01\x7f\x80\xff\x00", 6) + "outputParamData");
}

} // namespace
