// The model's bytes on the binary protocol and the rules its readers follow.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>

#include "ModelTestSupport.h"

namespace {

namespace m = qv::rpc::model;
using apache::thrift::protocol::TProtocolException;
using qv::rpc::test::bytesFromHex;
using qv::rpc::test::deserialize;
using qv::rpc::test::deserializeInto;
using qv::rpc::test::hexFromBytes;
using qv::rpc::test::serialize;

// One row of the writer table: a builder that returns serialized bytes, and the bytes it must
// produce. The hex text is converted before comparing, so its spacing is free and long rows can be
// split over adjacent literals.
struct GoldenCase {
    const char* what;
    // Deferred rather than stored as bytes, so that building and serializing happen inside the
    // loop, once the trace has named the case.
    std::function<std::string()> write;
    const char* hex;
};

// Compares exact bytes, because a round trip would miss a mistake that writer and reader share. In
// each row a field is a type byte, a two-byte id and its value, and a 00 type byte ends the
// structure. So 08 00 01 00 00 27 17 is an i32 in field 1 holding 0x2717, which is 10007.
TEST(ModelWire, WritesTheBytesThePrinterExpects) {
    const GoldenCase cases[] = {
        {"default LoginResponse", [] { return serialize(m::LoginResponse()); }, "08 00 01 00 00 00 00 00"},
        {"LoginResponse with code 10007 and a message",
         [] {
             // The token is not set, so the output goes from field 1 straight to field 4. The
             // message is a four-byte length, 00 00 00 01, followed by 78 for "x".
             m::LoginResponse r;
             r.__set_resultCode(m::ResultCode::CODE_USER_INVALID);
             r.__set_resultMessage("x");
             return serialize(r);
         },
         "08 00 01 00 00 27 17 0B 00 04 00 00 00 01 78 00"},
        {"LoginArgs with an empty domain set",
         [] {
             // The setter marks domain as present even for an empty text, so field 3 goes out with
             // length zero. Leaving the setter out would drop the field, which a reader can tell
             // apart from an empty one.
             m::LoginArgs a;
             a.__set_account("a");
             a.__set_password("");
             a.__set_domain("");
             return serialize(a);
         },
         "0B 00 01 00 00 00 01 61 0B 00 02 00 00 00 00 0B 00 03 00 00 00 00 00"},
        {"ChangePasswordArgs without domain skips field 3",
         [] {
             // Without the domain setter the ids jump from 2 to 4. The later fields keep their own
             // ids and do not move up to fill the gap.
             m::ChangePasswordArgs a;
             a.__set_token("t");
             a.__set_account("a");
             a.__set_oldPassword("o");
             a.__set_newPassword("n");
             return serialize(a);
         },
         "0B 00 01 00 00 00 01 74 0B 00 02 00 00 00 01 61 0B 00 04 00 00 00 01 6F 0B 00 05 00 00 00 01 6E "
         "00"},
        {"ChangePasswordArgs with domain writes it between account and oldPassword",
         [] {
             m::ChangePasswordArgs a;
             a.__set_token("t");
             a.__set_account("a");
             a.__set_domain("d");
             a.__set_oldPassword("o");
             a.__set_newPassword("n");
             return serialize(a);
         },
         "0B 00 01 00 00 00 01 74 0B 00 02 00 00 00 01 61 0B 00 03 00 00 00 01 64 "
         "0B 00 04 00 00 00 01 6F 0B 00 05 00 00 00 01 6E 00"},
        {"ConfirmUpgradeArgs cancelling a server upgrade",
         [] {
             // Field 1 is not set here yet still goes out, as a string of length zero. SERVER has
             // the value 0, so field 2 is four zero bytes, and confirm is an i64: type 0A with
             // eight bytes ending in 02.
             m::ConfirmUpgradeArgs a;
             a.__set_type(m::ModuleType::SERVER);
             a.__set_confirm(2);
             return serialize(a);
         },
         "0B 00 01 00 00 00 00 08 00 02 00 00 00 00 0A 00 03 00 00 00 00 00 00 00 02 00"},
        {"GetPrinterStatusResponse with a critical alert, no paper and a jam",
         [] {
             // A list field carries its element type and a four-byte count before the elements: 0F
             // 00 03, then 08, then 2. The errors follow as plain i32 values, 2 for NOPAPER and 32
             // (0x20) for JAMMED, each in its own element and not combined into one mask.
             m::GetPrinterStatusResponse r;
             r.__set_printerStatus(m::PrinterStatus::CRITICAL_ALERT_ACTIVE);
             r.__set_printerErrorCode({m::PrinterError::NOPAPER, m::PrinterError::JAMMED});
             return serialize(r);
         },
         "08 00 01 00 00 00 00 08 00 02 00 00 00 03 0F 00 03 08 00 00 00 02 00 00 00 02 00 00 00 20 00"},
        {"GetPrinterStatusResponse with an empty error list set",
         [] {
             // Passing an empty list still marks the field present, so its header goes out with a
             // count of zero. The status was not set, which is why field 2 is missing.
             m::GetPrinterStatusResponse r;
             r.__set_printerErrorCode({});
             return serialize(r);
         },
         "08 00 01 00 00 00 00 0F 00 03 08 00 00 00 00 00"},
        {"GetVersionArgs asking for API, SERVER, FIRMWARE in that order",
         [] {
             // The list keeps the caller's order and is not sorted: API, SERVER, FIRMWARE are
             // written as 2, 0, 1.
             m::GetVersionArgs a;
             a.__set_type({m::ModuleType::API, m::ModuleType::SERVER, m::ModuleType::FIRMWARE});
             return serialize(a);
         },
         "0F 00 01 08 00 00 00 03 00 00 00 02 00 00 00 00 00 00 00 01 00"},
        {"GetVersionResponse map filled API first goes out in key order",
         [] {
             // A std::map iterates by key, so SERVER (0) is written before API (2) although API
             // was inserted first. The map header names the key type 08, the value type 0B and the
             // count 2.
             m::GetVersionResponse r;
             std::map<m::ModuleType::type, std::string> version;
             version[m::ModuleType::API] = "a";
             version[m::ModuleType::SERVER] = "s";
             r.__set_version(version);
             return serialize(r);
         },
         "08 00 01 00 00 00 00 0D 00 02 08 0B 00 00 00 02 00 00 00 00 00 00 00 01 73 00 00 00 02 00 00 00 01 "
         "61 00"},
        {"SubmitJobDataArgs with an index above 32 bits and an empty block",
         [] {
             // 4294967296 is 2^32, so the upper four bytes are 00 00 00 01 and the lower four are
             // zero. Any narrowing to 32 bits on the way would write 0 and fail here.
             m::SubmitJobDataArgs a;
             a.__set_index(4294967296LL);
             a.__set_blockData("");
             return serialize(a);
         },
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 0A 00 03 00 00 00 01 00 00 00 00 0B 00 04 00 00 00 00 "
         "00"},
        {"UpgradeArgs last block",
         [] {
             // A false flag is written out as 02 00 06 00 and not left off, since the reader
             // refuses this structure when field 6 is missing. Fields 1 to 5 go out with their
             // default values.
             m::UpgradeArgs a;
             a.__set_hasNextBlock(false);
             return serialize(a);
         },
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 08 00 03 00 00 00 00 0A 00 04 00 00 00 00 00 00 00 00 "
         "0B 00 05 00 00 00 00 02 00 06 00 00"},
        {"ExportTableDataArgs with context but no filter",
         [] {
             // Field 3 is absent, so field 4 follows field 2 directly, while field 1 is written
             // empty although it was not set.
             m::ExportTableDataArgs a;
             a.__set_dataType("f");
             a.__set_context("c");
             return serialize(a);
         },
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 01 66 0B 00 04 00 00 00 01 63 00"},
        {"FactoryFunctionArgs with an empty byte block set",
         [] {
             // Only the byte block is set, so field 2 is skipped and field 3 goes out with length
             // zero.
             m::FactoryFunctionArgs a;
             a.__set_functionName("f");
             a.__set_inputParamData("");
             return serialize(a);
         },
         "0B 00 01 00 00 00 01 66 0B 00 03 00 00 00 00 00"},
        {"default GetDevicesArgs", [] { return serialize(m::GetDevicesArgs()); }, "00"},
        {"default DisconnectServerArgs", [] { return serialize(m::DisconnectServerArgs()); },
         "0B 00 01 00 00 00 00 00"},
        {"ConnectServerResponse with both optional texts",
         [] {
             // The message is set first but written last: here context is field 2 and
             // resultMessage is field 3. In LoginResponse the message is field 4, so ids must not
             // be carried over from one response to another.
             m::ConnectServerResponse r;
             r.__set_resultMessage("m");
             r.__set_context("c");
             return serialize(r);
         },
         "08 00 01 00 00 00 00 0B 00 02 00 00 00 01 63 0B 00 03 00 00 00 01 6D 00"},
        {"default RequestContext", [] { return serialize(m::RequestContext()); }, "00"},
        {"getTime request envelope",
         [] {
             // The envelope wraps the arguments as a structure in field 19 (0x13). The two closing
             // zero bytes are separate stops, the first for GetTimeArgs and the second for the
             // envelope.
             m::GetTimeArgs a;
             a.__set_token("t");
             m::RequestContext request;
             request.__set_getTimeArgs(a);
             return serialize(request);
         },
         "0C 00 13 0B 00 01 00 00 00 01 74 00 00"},
        {"envelope with two fields writes them in id order",
         [] {
             // getTimeArgs is set before loginArgs, yet field 1 is written ahead of field 19, so
             // the order of the setter calls leaves no trace in the bytes. Nothing stops an
             // envelope from carrying two members at once.
             m::RequestContext request;
             m::GetTimeArgs time;
             time.__set_token("t");
             request.__set_getTimeArgs(time);
             m::LoginArgs login;
             login.__set_account("a");
             login.__set_password("b");
             request.__set_loginArgs(login);
             return serialize(request);
         },
         "0C 00 01 0B 00 01 00 00 00 01 61 0B 00 02 00 00 00 01 62 00 0C 00 13 0B 00 01 00 00 00 01 74 00 "
         "00"},
        {"getJobStatus travels in field 21 whichever service is called",
         [] {
             // Field 21 is 0x15 in the header. The envelope holds no service name, only the
             // member's id.
             m::GetJobStatusArgs a;
             a.__set_token("t");
             a.__set_jobID("j");
             m::RequestContext request;
             request.__set_getJobStatusArgs(a);
             return serialize(request);
         },
         "0C 00 15 0B 00 01 00 00 00 01 74 0B 00 02 00 00 00 01 6A 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides go through hexFromBytes, so a failure prints readable hex and the table's own
        // formatting cannot cause a mismatch.
        EXPECT_EQ(hexFromBytes(c.write()), hexFromBytes(bytesFromHex(c.hex)));
    }
}

// InvalidData stands for one exact exception type. A read that fails in another way, such as by
// running out of bytes, does not count as a match.
enum class Outcome { Reads, InvalidData };

// Gives every structure the same function signature, so that one table can hold readers of
// different types as plain function pointers. The value read is dropped, since these cases only
// ask whether reading succeeds.
template <typename T> void readAs(const std::string& bytes) {
    deserialize<T>(bytes);
}

// One row of the reader table: input bytes, the reader to run on them and whether it must accept
// them.
struct ReadCase {
    const char* what;
    void (*read)(const std::string&);
    const char* hex;
    Outcome outcome;
};

// A field whose wire type differs from the declared one is skipped like an unknown id. A required
// field sent that way therefore counts as missing: a password sent as i32 gives the same
// INVALID_DATA as no password. Unknown fields are skipped whole, nested contents included, and
// field order does not matter.
TEST(ModelWire, RejectsMissingRequiredFieldsAndSkipsWhatItDoesNotKnow) {
    const ReadCase cases[] = {
        {"LoginArgs without password", readAs<m::LoginArgs>, "0B 00 01 00 00 00 01 61 00",
         Outcome::InvalidData},
        {"LoginArgs with password sent as i32", readAs<m::LoginArgs>,
         "0B 00 01 00 00 00 01 61 08 00 02 00 00 00 07 00", Outcome::InvalidData},
        {"LoginArgs with an unknown nested structure", readAs<m::LoginArgs>,
         "0B 00 01 00 00 00 01 61 0C 00 63 0B 00 01 00 00 00 01 7A 0F 00 02 0B 00 00 00 01 00 00 00 01 79 00 "
         "0B 00 02 00 00 00 00 00",
         Outcome::Reads},
        {"LoginArgs with fields in reverse order", readAs<m::LoginArgs>,
         "0B 00 02 00 00 00 00 0B 00 01 00 00 00 01 61 00", Outcome::Reads},
        {"ChangePasswordArgs without oldPassword", readAs<m::ChangePasswordArgs>,
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 0B 00 03 00 00 00 00 0B 00 05 00 00 00 00 00",
         Outcome::InvalidData},
        {"ChangePasswordArgs without newPassword", readAs<m::ChangePasswordArgs>,
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 0B 00 03 00 00 00 00 0B 00 04 00 00 00 00 00",
         Outcome::InvalidData},
        {"SubmitJobDataArgs with index sent as i32", readAs<m::SubmitJobDataArgs>,
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 08 00 03 00 00 00 01 0B 00 04 00 00 00 00 00",
         Outcome::InvalidData},
        {"CancelPrintArgs without reason", readAs<m::CancelPrintArgs>,
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 00", Outcome::InvalidData},
        {"UpgradeArgs without hasNextBlock", readAs<m::UpgradeArgs>,
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 08 00 03 00 00 00 00 0A 00 04 00 00 00 00 00 00 00 00 "
         "0B 00 05 00 00 00 00 0B 00 07 00 00 00 00 00",
         Outcome::InvalidData},
        {"UpgradeArgs with fields 1 to 6 only", readAs<m::UpgradeArgs>,
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 08 00 03 00 00 00 00 0A 00 04 00 00 00 00 00 00 00 00 "
         "0B 00 05 00 00 00 00 02 00 06 01 00",
         Outcome::Reads},
        {"ConfirmUpgradeArgs with confirm sent as i32", readAs<m::ConfirmUpgradeArgs>,
         "0B 00 01 00 00 00 00 08 00 02 00 00 00 00 08 00 03 00 00 00 02 00", Outcome::InvalidData},
        {"ConfirmUpgradeArgs without type", readAs<m::ConfirmUpgradeArgs>,
         "0B 00 01 00 00 00 00 0A 00 03 00 00 00 00 00 00 00 02 00", Outcome::InvalidData},
        {"GetVersionArgs with its list sent as a string", readAs<m::GetVersionArgs>,
         "0B 00 01 00 00 00 00 00", Outcome::InvalidData},
        {"DisconnectServerArgs with its text sent as i32", readAs<m::DisconnectServerArgs>,
         "08 00 01 00 00 00 00 00", Outcome::InvalidData},
        {"ConnectServerArgs with a field 2 it does not have", readAs<m::ConnectServerArgs>,
         "0B 00 01 00 00 00 00 0B 00 02 00 00 00 01 63 00", Outcome::Reads},
        {"FactoryFunctionArgs with inputParam only", readAs<m::FactoryFunctionArgs>,
         "0B 00 02 00 00 00 02 7B 7D 00", Outcome::InvalidData},
        {"FactoryFunctionArgs with functionName only", readAs<m::FactoryFunctionArgs>,
         "0B 00 01 00 00 00 01 66 00", Outcome::Reads},
        {"ScanFunctionArgs without token", readAs<m::ScanFunctionArgs>, "0B 00 02 00 00 00 01 66 00",
         Outcome::InvalidData},
        {"ScanFunctionArgs without functionName", readAs<m::ScanFunctionArgs>, "0B 00 01 00 00 00 01 74 00",
         Outcome::InvalidData},
        {"QueryLogArgs without filter", readAs<m::QueryLogArgs>, "0B 00 01 00 00 00 00 00",
         Outcome::InvalidData},
        {"SetLoggerConfigArgs without loggerConfig", readAs<m::SetLoggerConfigArgs>,
         "0B 00 01 00 00 00 00 00", Outcome::InvalidData},
        {"GetDeviceSettingsArgs without reqList", readAs<m::GetDeviceSettingsArgs>, "0B 00 01 00 00 00 00 00",
         Outcome::InvalidData},
        {"SetNetworkConfigArgs without settings", readAs<m::SetNetworkConfigArgs>, "0B 00 01 00 00 00 00 00",
         Outcome::InvalidData},
        {"GetMeasureValueArgs without objectType", readAs<m::GetMeasureValueArgs>, "0B 00 01 00 00 00 00 00",
         Outcome::InvalidData},
        {"LoginResponse with a token but no resultCode", readAs<m::LoginResponse>,
         "0B 00 02 00 00 00 01 74 00", Outcome::InvalidData},
        {"envelope with no field", readAs<m::ResponseContext>, "00", Outcome::Reads},
        {"envelope whose member lacks its required field", readAs<m::ResponseContext>, "0C 00 01 00 00",
         Outcome::InvalidData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = bytesFromHex(c.hex);
        // The accepting cases end here, so the code below can treat a normal return as a failure.
        if (c.outcome == Outcome::Reads) {
            EXPECT_NO_THROW(c.read(bytes));
            continue;
        }
        try {
            c.read(bytes);
            ADD_FAILURE() << "read without error";
        } catch (const TProtocolException& e) {
            // TProtocolException derives from TException, so its handler has to come first, or the
            // general one would catch it and report the expected refusal as a failure.
            EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA);
        } catch (const apache::thrift::TException& e) {
            // Reached by transport errors, for instance when a row's bytes end too early. That
            // would mean the row is malformed, not that the reader enforced its rule.
            ADD_FAILURE() << "failed otherwise: " << e.what();
        }
    }
}

// An empty structure (the stop byte alone) lacks every required field: each Args but the one
// without a required field, and every Response (resultCode), must refuse it.
TEST(ModelWire, EveryStructureWithARequiredFieldRefusesAnEmptyInput) {
    // A generic lambda, called once for each type in the two lists below. The tag carries no data
    // and only names the type, which is taken from decltype.
    auto check = [](auto tag) {
        using T = typename decltype(tag)::type;
        const std::string name = qv::rpc::test::structureName<T>();
        SCOPED_TRACE(name);
        // The exception is matched by name, so another structure without a required field would
        // have to be added here as well.
        const bool hasRequiredField = name != "GetDevicesArgs";
        try {
            deserialize<T>(bytesFromHex("00"));
            // Reached only when reading succeeded, which is right for the exempt structure alone.
            // The handler below checks the opposite, so either outcome is tested for every type.
            EXPECT_FALSE(hasRequiredField) << "read without error";
        } catch (const TProtocolException& e) {
            EXPECT_TRUE(hasRequiredField);
            EXPECT_EQ(e.getType(), TProtocolException::INVALID_DATA);
        }
    };
    qv::rpc::test::forEachType(qv::rpc::test::ArgsTypes{}, check);
    qv::rpc::test::forEachType(qv::rpc::test::ResponseTypes{}, check);
}

// Reading into an existing object overwrites the fields found in the input and leaves the others
// alone, flags included. An object reused for a second reply can therefore still show values from
// the first, so use a fresh one where that matters.
TEST(ModelWire, ReadingKeepsWhatTheInputDoesNotCarry) {
    m::LoginResponse response;
    response.__set_token("kept");
    response.__set_resultCode(m::ResultCode::CODE_USER_LOCK);
    // The input holds resultCode 10007 and nothing else. The code set above is replaced, while the
    // token and its flag stay.
    deserializeInto(response, bytesFromHex("08 00 01 00 00 27 17 00"));
    EXPECT_EQ(response.resultCode, m::ResultCode::CODE_USER_INVALID);
    EXPECT_TRUE(response.__isset.token);
    EXPECT_EQ(response.token, "kept");
    EXPECT_FALSE(response.__isset.resultMessage);

    m::RequestContext request;
    request.__set_loginArgs(m::LoginArgs());
    // Only field 2, logoutArgs, arrives. The loginArgs flag set before the read stays true, so two
    // members are now marked present although the input carried one.
    deserializeInto(request, bytesFromHex("0C 00 02 0B 00 01 00 00 00 01 74 00 00"));
    EXPECT_TRUE(request.__isset.loginArgs);
    EXPECT_TRUE(request.__isset.logoutArgs);
    EXPECT_EQ(request.logoutArgs.token, "t");
}

// The input gives account "a", then an empty password, then account "b". The reader assigns each
// copy as it comes and does not refuse the repetition.
TEST(ModelWire, LaterCopyOfAFieldWins) {
    const auto args = deserialize<m::LoginArgs>(
        bytesFromHex("0B 00 01 00 00 00 01 61 0B 00 02 00 00 00 00 0B 00 01 00 00 00 01 62 00"));
    EXPECT_EQ(args.account, "b");
}

TEST(ModelWire, MapKeepsTheLastTextOfARepeatedKey) {
    // (API, "a"), (SERVER, "b"), (API, "c")
    const auto response = deserialize<m::GetVersionResponse>(
        bytesFromHex("08 00 01 00 00 00 00 0D 00 02 08 0B 00 00 00 03 00 00 00 02 00 00 00 01 61 "
                     "00 00 00 00 00 00 00 01 62 00 00 00 02 00 00 00 01 63 00"));
    // Checked first because an absent map would compare as merely empty and hide the real cause.
    ASSERT_TRUE(response.__isset.version);
    const std::map<m::ModuleType::type, std::string> expected = {{m::ModuleType::SERVER, "b"},
                                                                 {m::ModuleType::API, "c"}};
    // Three entries were announced and read, but two remain: "c" replaced "a" under API, and the
    // entry between them is untouched.
    EXPECT_EQ(response.version, expected);
}

// Enums travel as plain i32 values and the reader does not check them against the known names.
// Code that switches on such a value needs a branch for numbers it does not know.
TEST(ModelWire, EnumValuesWithoutANameTravelUnchanged) {
    m::GetPrinterStatusResponse status;
    status.__set_printerStatus(static_cast<m::PrinterStatus::type>(9));
    // NOPAPER appears twice, with unnamed values around it. The comparison after the round trip
    // covers order and duplicates too, so a reader that sorted or merged the errors would fail.
    status.__set_printerErrorCode({static_cast<m::PrinterError::type>(16384), m::PrinterError::NOPAPER,
                                   static_cast<m::PrinterError::type>(256), m::PrinterError::NOPAPER});
    EXPECT_EQ(deserialize<m::GetPrinterStatusResponse>(serialize(status)), status);

    m::CancelPrintArgs cancel;
    cancel.__set_reason(static_cast<m::CancelReason::type>(7));
    EXPECT_EQ(deserialize<m::CancelPrintArgs>(serialize(cancel)).reason, 7);

    m::GetVersionArgs version;
    version.__set_type({static_cast<m::ModuleType::type>(7), m::ModuleType::API});
    EXPECT_EQ(deserialize<m::GetVersionArgs>(serialize(version)).type, version.type);
}

// The mismatched field is skipped before the list is touched, so it is neither cleared nor marked
// absent. The same input leaves a fresh object's flag false, which shows that the flag reports a
// readable field and not merely a matching id.
TEST(ModelWire, ErrorListOfTheWrongWireTypeLeavesTheListAlone) {
    m::GetPrinterStatusResponse status;
    status.__set_printerErrorCode({m::PrinterError::JAMMED});
    // field 3 arrives as a string
    deserializeInto(status, bytesFromHex("08 00 01 00 00 00 00 0B 00 03 00 00 00 01 78 00"));
    EXPECT_TRUE(status.__isset.printerErrorCode);
    EXPECT_EQ(status.printerErrorCode, std::vector<m::PrinterError::type>{m::PrinterError::JAMMED});

    m::GetPrinterStatusResponse fresh;
    deserializeInto(fresh, bytesFromHex("08 00 01 00 00 00 00 0B 00 03 00 00 00 01 78 00"));
    EXPECT_FALSE(fresh.__isset.printerErrorCode);
}

// Only a zero type byte ends a structure, so id 0 with type 0C is one more field to skip. Each
// skip must consume exactly that field's bytes, or the reader would lose its place and miss field
// 19.
TEST(ModelWire, EnvelopeSkipsFieldsItDoesNotKnowAndReadsOn) {
    // id 47, id 0, id 5 as a string, then field 19 getTimeArgs
    const auto request =
        deserialize<m::RequestContext>(bytesFromHex("0C 00 2F 0B 00 01 00 00 00 01 78 00 "
                                                    "0C 00 00 00 "
                                                    "0B 00 05 00 00 00 01 78 "
                                                    "0C 00 13 0B 00 01 00 00 00 01 74 00 00"));
    EXPECT_FALSE(request.__isset.setWhiteListArgs);
    EXPECT_TRUE(request.__isset.getTimeArgs);
    EXPECT_EQ(request.getTimeArgs.token, "t");
    EXPECT_FALSE(request.__isset.loginArgs);
}

TEST(ModelWire, ReplyWithoutTheCalledFieldLooksLikeSuccessUnlessItsFlagIsChecked) {
    // The printer answered getTime's envelope with only a logout field.
    const auto reply = deserialize<m::ResponseContext>(bytesFromHex("0C 00 02 08 00 01 00 00 00 05 00 00"));
    EXPECT_FALSE(reply.__isset.getTimeResponse);
    // The member was never read, so this is the default result code, which equals CODE_SUCCESS.
    // Callers must test the presence flag before they look at the code, or a reply to another call
    // passes for a success.
    EXPECT_EQ(reply.getTimeResponse.resultCode, m::ResultCode::CODE_SUCCESS);
    EXPECT_TRUE(reply.__isset.logoutResponse);
    // The result that did arrive is 5, CODE_INTERNALERROR, and it sits in the logout member where
    // a caller of getTime would not look.
    EXPECT_EQ(reply.logoutResponse.resultCode, m::ResultCode::CODE_INTERNALERROR);
}

TEST(ModelWire, CopiesAndSwapsCarryThePresenceFlags) {
    m::LoginArgs withDomain;
    withDomain.__set_account("a");
    withDomain.__set_domain("d");
    m::LoginArgs withoutDomain;
    withoutDomain.__set_account("b");

    // The unqualified call finds the model's own swap through argument-dependent lookup. It has to
    // exchange the flags along with the texts, or "d" would end up in an object that claims to
    // have no domain.
    swap(withDomain, withoutDomain);
    EXPECT_FALSE(withDomain.__isset.domain);
    EXPECT_EQ(withDomain.account, "b");
    EXPECT_TRUE(withoutDomain.__isset.domain);
    EXPECT_EQ(withoutDomain.domain, "d");

    m::RequestContext request;
    // After the swap withoutDomain holds account "a" and domain "d", despite its name, so the
    // nested domain flag is expected to be true in the copy.
    request.__set_loginArgs(withoutDomain);
    const m::RequestContext copy(request);
    EXPECT_TRUE(copy.__isset.loginArgs);
    EXPECT_TRUE(copy.loginArgs.__isset.domain);
    m::RequestContext other;
    // request takes over the empty state of other, so its flag turns false. The earlier copy is
    // independent of both and still serves as the reference for the last comparison.
    swap(other, request);
    EXPECT_TRUE(other.__isset.loginArgs);
    EXPECT_FALSE(request.__isset.loginArgs);
    EXPECT_EQ(other, copy);
}

} // namespace
