#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "ResponseFields.h"

namespace {

namespace m = qv::rpc::model;
using qv::rpc::ResponseFields;
using namespace qv::rpc::test;

TEST(ResponseFields, ReplyWithoutTheCalledMethodsFieldIsAFailure) {
    // The printer answered with a logout field only.
    const auto reply = deserialize<m::ResponseContext>(bytesFromHex("0C 00 02 08 00 01 00 00 00 00 00 00"));

    EXPECT_FALSE(ResponseFields::has<m::GetTimeResponse>(reply));
    m::GetTimeResponse time;
    time.__set_time("untouched");
    EXPECT_FALSE(ResponseFields::take(reply, time));
    EXPECT_EQ(time.time, "untouched");

    EXPECT_TRUE(ResponseFields::has<m::LogoutResponse>(reply));
    m::LogoutResponse logout;
    logout.__set_resultCode(m::ResultCode::CODE_USER_INVALID);
    EXPECT_TRUE(ResponseFields::take(reply, logout));
    EXPECT_EQ(logout.resultCode, m::ResultCode::CODE_SUCCESS);
}

TEST(ResponseFields, TakeCopiesTheMemberWithItsFlags) {
    m::GetPrinterStatusResponse status;
    status.__set_resultCode(m::ResultCode::CODE_OUTOFSERVICE);
    status.__set_printerErrorCode({m::PrinterError::JAMMED});
    m::ResponseContext reply;
    reply.__set_getPrinterStatusResponse(status);

    m::GetPrinterStatusResponse out;
    ASSERT_TRUE(ResponseFields::take(reply, out));
    EXPECT_EQ(out, status);
    EXPECT_TRUE(out.__isset.printerErrorCode);
    EXPECT_FALSE(out.__isset.printerStatus);
}

// A reply carrying only field id must be seen by exactly one response type, and by a different
// one for each id: no two types share a flag and none reads a flag of the wrong field.
TEST(ResponseFields, EachFieldOfTheEnvelopeIsSeenByExactlyItsOwnType) {
    std::set<std::string> seenBy;
    for (int id = 1; id <= 46; ++id) {
        SCOPED_TRACE(id);
        std::string bytes = bytesFromHex("0C 00");
        bytes.push_back(static_cast<char>(id));
        bytes += bytesFromHex("08 00 01 00 00 00 05 00 00");
        const auto reply = deserialize<m::ResponseContext>(bytes);

        int present = 0;
        forEachType(ResponseTypes{}, [&](auto tag) {
            using T = typename decltype(tag)::type;
            T out;
            if (ResponseFields::take(reply, out)) {
                ++present;
                EXPECT_EQ(out.resultCode, m::ResultCode::CODE_INTERNALERROR);
                seenBy.insert(structureName<T>());
            }
        });
        EXPECT_EQ(present, 1);
    }
    EXPECT_EQ(seenBy.size(), 46u);
}

} // namespace
