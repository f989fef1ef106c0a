// The model's text output (logs print structures and result codes with it) and its constant.
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "Model_constants.h"

namespace {

namespace m = qv::rpc::model;
using qv::rpc::test::printed;

// The text is made by a callable and not stored, so each value is built and printed inside the
// loop, under the trace that names its case.
struct TextCase {
    const char* what;
    std::function<std::string()> print;
    const char* expected;
};

TEST(ModelText, EnumsPrintTheirNameOrTheirNumber) {
    // Goes through operator<<, while the other cases call to_string directly; both ways must give
    // the same kind of text.
    auto streamed = [](auto value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    // A value with a name prints the name, any other its decimal number. PrinterError 5 is
    // therefore "5" and is not split into bits, and 64 given as a PrinterStatus stays "64".
    // OFFLINE exists in two enums and prints alike in both.
    const TextCase cases[] = {
        {"success", [] { return m::to_string(m::ResultCode::CODE_SUCCESS); }, "CODE_SUCCESS"},
        {"the misspelt code 1", [&] { return streamed(static_cast<m::ResultCode::type>(1)); },
         "CODE_ACCESSDINIED"},
        {"out of service", [] { return m::to_string(m::ResultCode::CODE_OUTOFSERVICE); },
         "CODE_OUTOFSERVICE"},
        {"invalid session", [] { return m::to_string(static_cast<m::ResultCode::type>(10007)); },
         "CODE_USER_INVALID"},
        {"printer busy", [] { return m::to_string(static_cast<m::ResultCode::type>(30002)); },
         "CODE_PRINT_EAGAIN"},
        {"last code", [] { return m::to_string(static_cast<m::ResultCode::type>(200002)); },
         "CODE_AGENT_USBFAILED"},
        {"gap between codes", [] { return m::to_string(static_cast<m::ResultCode::type>(10000)); }, "10000"},
        {"gap streamed", [&] { return streamed(static_cast<m::ResultCode::type>(30003)); }, "30003"},
        {"negative code", [] { return m::to_string(static_cast<m::ResultCode::type>(-1)); }, "-1"},
        {"two error bits at once", [] { return m::to_string(static_cast<m::PrinterError::type>(5)); }, "5"},
        {"no error bit", [] { return m::to_string(static_cast<m::PrinterError::type>(0)); }, "0"},
        {"printer offline state", [] { return m::to_string(m::PrinterStatus::OFFLINE); }, "OFFLINE"},
        {"printer offline error", [] { return m::to_string(m::PrinterError::OFFLINE); }, "OFFLINE"},
        {"error bit 64 is not state 6", [] { return m::to_string(static_cast<m::PrinterStatus::type>(64)); },
         "64"},
        {"unknown module", [] { return m::to_string(static_cast<m::ModuleType::type>(3)); }, "3"},
        {"job cancelling", [] { return m::to_string(m::JobStatus::CANCELING); }, "CANCELING"},
        {"job cancelled", [&] { return streamed(m::JobStatus::CANCELLED); }, "CANCELLED"},
        {"cancel reason", [] { return m::to_string(m::CancelReason::USERCANCEL); }, "USERCANCEL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // print() returns a std::string, so the comparison is by content and not by pointer.
        EXPECT_EQ(c.print(), c.expected);
    }
}

// Optional fields print <null> until they are set. The others always print their value, which is
// why a default LoginArgs shows "account=" but "domain=<null>".
TEST(ModelText, StructuresPrintEveryFieldAndMarkAbsentOnes) {
    const TextCase cases[] = {
        {"default LoginResponse", [] { return printed(m::LoginResponse()); },
         "LoginResponse(resultCode=CODE_SUCCESS, token=<null>, authority=<null>, resultMessage=<null>)"},
        {"default LoginArgs", [] { return printed(m::LoginArgs()); },
         "LoginArgs(account=, password=, domain=<null>, context=<null>)"},
        {"empty domain that was set",
         [] {
             m::LoginArgs a;
             a.__set_password("pw");
             // Setting domain turns on its presence flag, so it prints as a value and no longer as
             // <null>; context is not set and keeps <null>.
             a.__set_domain("");
             return printed(a);
         },
         "LoginArgs(account=, password=pw, domain=, context=<null>)"},
        {"default ConfirmUpgradeArgs", [] { return printed(m::ConfirmUpgradeArgs()); },
         "ConfirmUpgradeArgs(token=, type=SERVER, confirm=0, context=<null>)"},
        {"empty version list", [] { return printed(m::GetVersionArgs()); },
         "GetVersionArgs(type=[], context=<null>)"},
        {"version list with an unnamed module",
         [] {
             m::GetVersionArgs a;
             // The list prints in the order given here, and 7, which has no name, appears as its
             // number among the names.
             a.__set_type({m::ModuleType::API, m::ModuleType::SERVER, m::ModuleType::FIRMWARE,
                           static_cast<m::ModuleType::type>(7)});
             return printed(a);
         },
         "GetVersionArgs(type=[API, SERVER, FIRMWARE, 7], context=<null>)"},
        {"version map",
         [] {
             m::GetVersionResponse r;
             // API is given first but SERVER is printed first, because the map orders its entries
             // by the number of the enum and not by insertion.
             r.__set_version({{m::ModuleType::API, "2.0.0"}, {m::ModuleType::SERVER, "s"}});
             return printed(r);
         },
         "GetVersionResponse(resultCode=CODE_SUCCESS, version={SERVER: s, API: 2.0.0}, "
         "resultMessage=<null>)"},
        {"empty error list that was set",
         [] {
             m::GetPrinterStatusResponse r;
             r.__set_printerStatus(static_cast<m::PrinterStatus::type>(9));
             // A list that was set but holds nothing prints as [], which keeps it apart from an
             // absent list, printed as <null>. The status 9 has no name and prints as a number.
             r.__set_printerErrorCode({});
             return printed(r);
         },
         "GetPrinterStatusResponse(resultCode=CODE_SUCCESS, printerStatus=9, printerErrorCode=[], "
         "customPrinterError=<null>, resultMessage=<null>)"},
        {"unnamed cancel reason",
         [] {
             m::CancelPrintArgs a;
             // An unnamed number takes the same path inside a structure as on its own, so the
             // field reads "reason=7".
             a.__set_reason(static_cast<m::CancelReason::type>(7));
             return printed(a);
         },
         "CancelPrintArgs(token=, jobID=, reason=7, context=<null>)"},
        {"last upgrade block",
         [] {
             m::UpgradeArgs a;
             // This is -2^32; printed through 32 bits it would come out as 0. The expected text
             // also fixes that a bool prints as 0 and not as false, and that hasNextBlock is shown
             // without being set.
             a.__set_index(-4294967296LL);
             return printed(a);
         },
         "UpgradeArgs(token=, jobID=, type=SERVER, index=-4294967296, blockData=, hasNextBlock=0, "
         "context=<null>)"},
        {"upgrade reply names its job field jodID",
         [] {
             m::UpgradeResponse r;
             // Only this optional field is set, so dataOffset and resultMessage next to it must
             // still print <null>.
             r.__set_jodID("j");
             return printed(r);
         },
         "UpgradeResponse(resultCode=CODE_SUCCESS, jodID=j, dataOffset=<null>, resultMessage=<null>)"},
        {"default GetDevicesArgs", [] { return printed(m::GetDevicesArgs()); },
         "GetDevicesArgs(reqList=<null>, context=<null>)"},
        {"default DisconnectServerArgs", [] { return printed(m::DisconnectServerArgs()); },
         "DisconnectServerArgs(context=)"},
        {"default FactoryFunctionArgs", [] { return printed(m::FactoryFunctionArgs()); },
         "FactoryFunctionArgs(functionName=, inputParam=<null>, inputParamData=<null>, context=<null>)"},
        {"default FactoryFunctionResponse", [] { return printed(m::FactoryFunctionResponse()); },
         "FactoryFunctionResponse(resultCode=CODE_SUCCESS, returnValue=<null>, returnParamData=<null>, "
         "outputParam=<null>, outputParamData=<null>, resultMessage=<null>)"},
        {"job status absent", [] { return printed(m::GetJobStatusResponse()); },
         "GetJobStatusResponse(resultCode=CODE_SUCCESS, jobStatus=<null>, resultMessage=<null>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT lets the loop go on after a mismatch, so one run reports every case that differs.
        EXPECT_EQ(c.print(), c.expected);
    }
}

TEST(ModelText, BinaryFieldsPrintTheirRawBytes) {
    m::SubmitJobDataArgs a;
    // The length of 3 keeps the leading zero byte, at which a plain C string would end, leaving
    // the field empty.
    a.__set_blockData(std::string("\x00\x80\xff", 3));
    const std::string text = printed(a);
    // The length again counts past the zero byte: 10 for "blockData=", 3 raw bytes and 16 for ",
    // context=<null>" make 29. The text after the bytes proves that printing did not stop at the
    // zero.
    EXPECT_NE(text.find(std::string("blockData=\x00\x80\xff, context=<null>", 29)), std::string::npos)
        << text;
}

TEST(ModelText, DefaultEnvelopeNamesAllFieldsInIdOrder) {
    const std::string text = printed(m::RequestContext());
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(text.rfind("RequestContext(loginArgs=<null>, logoutArgs=<null>, changePasswordArgs=<null>", 0),
              0u)
        << text;
    // A sample from the middle of the envelope: these three fields must be direct neighbours in
    // this order.
    EXPECT_NE(text.find("getTimeArgs=<null>, upgradeArgs=<null>, getJobStatusArgs=<null>"),
              std::string::npos);
    // The closing bracket in the searched text makes setDeviceSettingsArgs the last field.
    EXPECT_NE(text.find("getDeviceSettingsArgs=<null>, setDeviceSettingsArgs=<null>)"), std::string::npos);

    m::ResponseContext reply;
    // A default structure that has been set counts as present, so it prints in full between its
    // absent neighbours, with its own optional fields as <null>.
    reply.__set_getTimeResponse(m::GetTimeResponse());
    EXPECT_NE(printed(reply).find(
                  "syncTimeResponse=<null>, getTimeResponse=GetTimeResponse(resultCode=CODE_SUCCESS, "
                  "time=<null>, resultMessage=<null>), upgradeResponse=<null>"),
              std::string::npos);
}

TEST(ModelText, ModelVersionIsSetAtLoad) {
    // The generated constants live in a global object whose constructor fills them in, so the
    // value is there before any test runs. A new model version in the IDL needs this text changed
    // too.
    EXPECT_EQ(m::g_Model_constants.MODEL_VERSION, "2.10.0");
}

} // namespace
