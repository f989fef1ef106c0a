// The simulated printer's state on its own: what each operation answers and keeps.

#include "PrinterState.h"
#include "CryptoText.h"
#include "JobStore.h"
#include "JsonText.h"
#include "SimulatorProcess.h"
#include "Sm4Cipher.h"

#include "Model_types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

using qv::rpc::model::ResultCode;

// Gives each test its own temporary folder, settings and printer state. Tests call the state
// directly, without a network, then check both its answers and the files it leaves in the folder.
// A test that needs another starting point replaces state through make().
class PrinterStateTest : public ::testing::Test {
protected:
    // A null value means no scenario, so tests start from the printer's default state unless they
    // call make() themselves.
    void SetUp() override { state = make(Json::Value()); }

    // Every call builds a new state and a new job store over the same folder, so files outlive a
    // replaced state. It works from the settings as they are at the call, so changes to them must
    // come first.
    std::unique_ptr<PrinterState> make(const Json::Value& initial) {
        return std::make_unique<PrinterState>(settings, std::make_shared<JobStore>(folder.path()), initial,
                                              "127.0.0.99");
    }

    // Reads in binary mode so the bytes compare exactly. A file that does not exist gives an empty
    // string.
    std::string file(const std::string& name) const {
        std::ifstream in(folder.path() + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a parse failure
    // the test is marked failed and goes on with whatever value holds.
    Json::Value json(const std::string& text) const {
        Json::Value value;
        EXPECT_TRUE(JsonText::parse(text, value)) << text;
        return value;
    }

    // Takes only the rows out of the exported document and writes them compactly again, so the
    // expected texts need no outer fields and do not depend on spacing.
    std::string table(const std::string& dataType) const {
        std::string text;
        EXPECT_EQ(state->exportTable(dataType, text), 0);
        return JsonText::compact(json(text)["data"]);
    }

    // The defaults name the account that logs in with an empty password, which is enough for tests
    // that just need a session.
    std::string login(const std::string& account = "defaultUser", const std::string& password = "") {
        const auto result = state->login(account, password);
        EXPECT_EQ(result.code, 0);
        return result.token;
    }

    // Declared first and so destroyed last: the state and its job store are gone before the folder
    // is.
    TemporaryFolder folder;
    SimulatorSettings settings;
    std::unique_ptr<PrinterState> state;
};

TEST_F(PrinterStateTest, LoginAnswersByAccountAndPassword) {
    // One account for each outcome. defaultUser lists its passwords, secadm is given by an
    // identifier, and the last three carry a state that decides the answer even when the password
    // is right.
    Json::Value accounts = json(R"({"accounts": [
        {"name": "defaultUser", "passwords": [""]},
        {"name": "secadm", "identifier": "11111111-2222-4333-8444-555555555555"},
        {"name": "fresh", "password": "p", "state": "first"},
        {"name": "old", "password": "p", "state": "expired"},
        {"name": "shut", "password": "p", "state": "locked"}]})");
    const std::string path = folder.path() + "/settings.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // loadFile reads it.
    std::ofstream(path) << JsonText::compact(accounts);
    settings.loadFile(path);
    // SetUp built its state before these accounts were loaded, so a new one is needed.
    state = make(Json::Value());

    // The code and the token are checked apart, because a non-zero code does not always mean no
    // session: the first and expired states answer with a token, the locked one does not.
    const struct {
        const char* account;
        // A std::string, since md5Hex returns a temporary that a plain pointer would outlive.
        std::string password;
        int32_t code;
        bool token;
    } cases[] = {
        {"defaultUser", "", 0, true},
        {"defaultUser", "x", ResultCode::CODE_USER_WRONG, false},
        // The configuration tool sends the MD5 of the account's identifier.
        {"secadm", CryptoText::md5Hex("11111111-2222-4333-8444-555555555555"), 0, true},
        {"secadm", CryptoText::md5Hex("00000000-0000-4000-8000-000000000002"), ResultCode::CODE_USER_WRONG,
         false},
        {"fresh", "p", ResultCode::CODE_USER_FIRST, true},
        {"old", "p", ResultCode::CODE_USER_EXPIRE, true},
        {"shut", "p", ResultCode::CODE_USER_LOCK, false},
        {"root", "", ResultCode::CODE_USER_NOTFOUND, false},
        {"", "", ResultCode::CODE_USER_EMPTY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const auto result = state->login(c.account, c.password);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(!result.token.empty(), c.token);
        if (c.token) {
            EXPECT_EQ(state->sessionAccount(result.token), std::optional<std::string>(c.account));
        }
    }
}

TEST_F(PrinterStateTest, EndsSessionsAtLogout) {
    const std::string token = login();
    // Two logins of one account get different tokens, so ending one session can be told from
    // ending the other. A second logout with the same token is refused as an invalid session.
    EXPECT_NE(login(), token);
    EXPECT_EQ(state->logout(token), 0);
    EXPECT_FALSE(state->sessionAccount(token));
    EXPECT_EQ(state->logout(token), ResultCode::CODE_USER_INVALID);
}

// Each refused call departs from the accepted one in one point: an unknown token, another
// account's session, an empty new password, a new one equal to the old, or a wrong old one. That
// the last call still succeeds with the original password shows the refusals changed nothing.
TEST_F(PrinterStateTest, ChangesOnlyItsOwnPasswordAfterTheChecks) {
    const std::string secadm = CryptoText::md5Hex("00000000-0000-4000-8000-000000000002");
    const std::string token = login("secadm", secadm);
    const std::string other = login();
    EXPECT_EQ(state->changePassword("nope", "secadm", secadm, "n"), ResultCode::CODE_USER_INVALID);
    // The old password is right here; the refusal comes from the session, which belongs to
    // defaultUser and not to secadm.
    EXPECT_EQ(state->changePassword(other, "secadm", secadm, "n"), ResultCode::CODE_ACCESSDINIED);
    EXPECT_EQ(state->changePassword(token, "secadm", secadm, ""), ResultCode::CODE_USER_EMPTYNEW);
    EXPECT_EQ(state->changePassword(token, "secadm", secadm, secadm), ResultCode::CODE_USER_OLDEQUALSNEW);
    EXPECT_EQ(state->changePassword(token, "secadm", "wrong", "n"), ResultCode::CODE_USER_OLDWRONG);
    EXPECT_EQ(state->changePassword(token, "secadm", secadm, "n"), 0);
    EXPECT_EQ(state->login("secadm", secadm).code, ResultCode::CODE_USER_WRONG);
    // The new password is compared as it was sent: \"n\" logs in with no hash applied.
    EXPECT_EQ(state->login("secadm", "n").code, 0);
}

TEST_F(PrinterStateTest, PublishesThePrintKeyWrappedWithItsCheckValue) {
    // A fixed key, so the bytes that come out of the unwrapping below can be compared with known
    // ones.
    state = make(json(R"({"printKey": "000102030405060708090a0b0c0d0e0f"})"));
    const Json::Value settingsDocument = json(state->securitySettings());
    const Json::Value& entry = settingsDocument["encryptions"][0];
    EXPECT_EQ(entry["name"].asString(), "printPrivateChannel");
    EXPECT_EQ(entry["type"].asString(), "PrivateChannel");
    EXPECT_EQ(entry["method"]["type"].asString(), "key");
    const Json::Value& context = entry["method"]["context"];
    EXPECT_EQ(context["algorithm"].asString(), "SM4");
    // Base64 makes 4 characters of every 3 bytes, rounded up: 32 bytes give 44, 16 bytes give 24.
    // The 32 are the 16-byte key plus a full block of padding. These are ASSERTs because the
    // decryption below reads exactly 32 bytes.
    ASSERT_EQ(context["key"].asString().size(), 44u);
    ASSERT_EQ(context["checkValue"].asString().size(), 24u);
    EXPECT_TRUE(settingsDocument["enableNetwork"].isBool());

    // Unwrapped with the built-in key, the key is the printer's; the check value is eight zero
    // bytes under it.
    CryptoText::Bytes wrapped;
    CryptoText::Bytes check;
    ASSERT_TRUE(CryptoText::base64Decode(context["key"].asString(), wrapped));
    ASSERT_TRUE(CryptoText::base64Decode(context["checkValue"].asString(), check));
    CryptoText::Bytes plain(wrapped.size());
    int64_t length = 0;
    ASSERT_TRUE(Sm4Cipher(settings.builtinKey().data()).decrypt(wrapped.data(), 32, plain.data(), &length));
    // Cuts off the padding: the buffer has 32 bytes, the key is the first 16. Without this the hex
    // text would be twice as long as the expected one.
    plain.resize(static_cast<size_t>(length));
    EXPECT_EQ(CryptoText::toHex(plain), "000102030405060708090a0b0c0d0e0f");
    const uint8_t zeros[8] = {};
    uint8_t expected[16];
    Sm4Cipher(plain.data()).encrypt(zeros, 8, expected, &length);
    EXPECT_EQ(CryptoText::toHex(check), CryptoText::toHex(CryptoText::Bytes(expected, expected + 16)));
    // The state's own accessor must give the same key that a client gets by unwrapping the
    // published one.
    const auto key = state->printKey();
    EXPECT_EQ(CryptoText::toHex(CryptoText::Bytes(key.begin(), key.end())),
              "000102030405060708090a0b0c0d0e0f");
}

TEST_F(PrinterStateTest, TakesANewPrintKeyOnlyWhenItPassesItsCheck) {
    // A second printer serves as the source of a well-formed settings document with a different
    // key.
    auto other = make(json(R"({"printKey": "ffeeddccbbaa99887766554433221100"})"));
    const std::string newSettings = other->securitySettings();
    Json::Value forged = json(newSettings);
    // Pairs the other printer's wrapped key with this printer's check value. Both are valid on
    // their own but do not belong together, so only the key check can refuse them.
    forged["encryptions"][0]["method"]["context"]["checkValue"] =
        json(state->securitySettings())["encryptions"][0]["method"]["context"]["checkValue"];
    const auto before = state->printKey();

    EXPECT_EQ(state->setSecuritySettings(JsonText::compact(forged)), ResultCode::CODE_SYSTEM_FAILVERIFYKEY);
    // A refusal must leave the key in use untouched, or clients that hold it could no longer
    // print.
    EXPECT_EQ(state->printKey(), before);
    EXPECT_EQ(state->setSecuritySettings("not json"), ResultCode::CODE_INVALIDVALUE);
    // Well-formed JSON is not enough: encryptions must not be an object, nor enableSsh a string.
    EXPECT_EQ(state->setSecuritySettings(R"({"encryptions": {}})"), ResultCode::CODE_INVALIDVALUE);
    EXPECT_EQ(state->setSecuritySettings(R"({"enableSsh": "yes"})"), ResultCode::CODE_INVALIDVALUE);
    EXPECT_EQ(state->setSecuritySettings(newSettings), 0);
    EXPECT_EQ(state->printKey(), other->printKey());
    // The whole document reads back as the other printer published it, not only the key.
    EXPECT_EQ(state->securitySettings(), newSettings);
}

TEST_F(PrinterStateTest, AppliesTableUpdatesByPolicyAndRowName) {
    // The steps run in order on one table, and rows is the whole table after each step. Append
    // refuses a name already present, cover replaces the row of that name and keeps the others,
    // delete goes by name alone. So port 21 of row a becomes 22, and deleting a leaves b.
    const struct {
        const char* update;
        int32_t code;
        const char* rows;
    } steps[] = {
        {R"({"dataType":"scanFolder","updatePolicy":"append","data":[{"name":"a","port":"21"}]})", 0,
         R"([{"name":"a","port":"21"}])"},
        {R"({"dataType":"scanFolder","updatePolicy":"append","data":[{"name":"b"}]})", 0,
         R"([{"name":"a","port":"21"},{"name":"b"}])"},
        {R"({"dataType":"scanFolder","updatePolicy":"append","data":[{"name":"a"}]})",
         ResultCode::CODE_INVALIDVALUE, R"([{"name":"a","port":"21"},{"name":"b"}])"},
        {R"({"dataType":"scanFolder","updatePolicy":"cover","data":[{"name":"a","port":"22"}]})", 0,
         R"([{"name":"a","port":"22"},{"name":"b"}])"},
        {R"({"dataType":"scanFolder","updatePolicy":"delete","data":[{"name":"a"}]})", 0,
         R"([{"name":"b"}])"},
        {R"({"dataType":"scanFolder","updatePolicy":"merge","data":[]})", ResultCode::CODE_INVALIDVALUE,
         R"([{"name":"b"}])"},
        {R"({"dataType":"scanFolder","updatePolicy":"clear","data":[]})", 0, "[]"},
        {R"({"dataType":"users","updatePolicy":"clear","data":[]})", ResultCode::CODE_INVALIDVALUE, "[]"},
        {R"({"dataType":"scanFolder","updatePolicy":"clear","data":{}})", ResultCode::CODE_INVALIDVALUE,
         "[]"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.update);
        EXPECT_EQ(state->importTable(step.update), step.code);
        // Checked after refused steps too: an update that fails must not be applied in part. It
        // reads scanFolder even for the users step, which must not touch it.
        EXPECT_EQ(table("scanFolder"), step.rows);
    }
    std::string text;
    EXPECT_EQ(state->exportTable("users", text), ResultCode::CODE_INVALIDVALUE);
}

TEST_F(PrinterStateTest, DerivesThePrintModeFromTheFirstRawRuleAsTheFilterDoes) {
    // Only the first rule whose protocol is exactly RAW counts: local port 9100 gives Compat,
    // another port Forward, no such rule Standard. With 9101 before 9100 the answer is therefore
    // Forward. Lower-case raw, and a port given as text, do not count.
    const struct {
        const char* rules;
        PrinterState::PrintMode mode;
        const char* deviceIdMode;
    } cases[] = {
        {"[]", PrinterState::PrintMode::Standard, "MOD:STANDARD;"},
        {R"([{"protocol":"RAW","localPort":9100}])", PrinterState::PrintMode::Compat, "MOD:COMPAT;"},
        {R"([{"protocol":"RAW","localPort":9101},{"protocol":"RAW","localPort":9100}])",
         PrinterState::PrintMode::Forward, "MOD:FORWARD;"},
        {R"([{"protocol":"raw","localPort":9100},{"protocol":"TCP","localPort":9100}])",
         PrinterState::PrintMode::Standard, "MOD:STANDARD;"},
        {R"([{"protocol":"RAW","localPort":"9100"}])", PrinterState::PrintMode::Standard, "MOD:STANDARD;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules);
        // The clear policy empties the table before it adds the rows. Otherwise the 9100 rule of
        // the second case would still come first in the third and turn its Forward into Compat.
        ASSERT_EQ(state->importTable(std::string(R"({"dataType":"firewall","updatePolicy":"clear","data":)") +
                                     c.rules + "}"),
                  0);
        EXPECT_EQ(state->mode(), c.mode);
        EXPECT_NE(state->deviceId().find(c.deviceIdMode), std::string::npos) << state->deviceId();
    }
}

TEST_F(PrinterStateTest, ReportsStatusAndOfflineInTheDeviceId) {
    EXPECT_NE(state->deviceId().find("PSTS:ONLINE;"), std::string::npos);
    // A new state, since status and errors are set by the scenario it starts from. The device id
    // and printerStatus() must both reflect the same values.
    state = make(json(R"({"printerStatus": 6, "printerErrors": [64], "customPrinterError": "tray"})"));
    EXPECT_NE(state->deviceId().find("PSTS:OFFLINE;"), std::string::npos);
    const auto status = state->printerStatus();
    EXPECT_EQ(status.status, 6);
    EXPECT_EQ(status.errors, std::vector<int32_t>{64});
    EXPECT_EQ(status.custom, "tray");
}

TEST_F(PrinterStateTest, AnswersOptionsDeviceDataAndNetworkByName) {
    std::string text;
    ASSERT_EQ(state->setOption(R"({"scanFolder":false,"debugMode":"debug"})"), 0);
    ASSERT_EQ(state->getOption(R"(["scanFolder","debugMode","unknown"])", text), 0);
    // A name the printer does not know comes back as null instead of failing the call. Members are
    // written in name order, not in the order asked for.
    EXPECT_EQ(text, R"({"debugMode":"debug","scanFolder":false,"unknown":null})");
    // Reading takes a list of names and writing takes an object; each refuses the other's form.
    EXPECT_EQ(state->getOption("{}", text), ResultCode::CODE_INVALIDVALUE);
    EXPECT_EQ(state->setOption("[]"), ResultCode::CODE_INVALIDVALUE);

    // The print filter's key list ends with a line feed; an empty list is the literal null.
    ASSERT_EQ(state->deviceInfo("[\"pageCount\",\"mac\"]\n", text), 0);
    // getMemberNames() returns sorted names, so mac comes first although pageCount was asked for
    // first.
    EXPECT_EQ(json(text).getMemberNames(), (std::vector<std::string>{"mac", "pageCount"}));
    ASSERT_EQ(state->deviceInfo("null\n", text), 0);
    EXPECT_EQ(text, "{}");
    ASSERT_EQ(state->deviceInfo(R"(["tonerGroup"])", text), 0);
    EXPECT_EQ(json(text)["tonerGroup"]["toners"][0]["tonerColor"].asString(), "black");

    // The support switches describe the device: a scenario sets them, a client cannot.
    EXPECT_EQ(state->setDeviceSettings(R"({"memCheckSupport":false})"), ResultCode::CODE_INVALIDVALUE);
    state = make(json(R"({"deviceSettings": {"memCheckSupport": false}})"));
    ASSERT_EQ(state->deviceSettings(R"(["memCheckSupport"])", text), 0);
    EXPECT_EQ(text, R"({"memCheckSupport":false})");

    // 300 does not fit in one part of an IPv4 address. The network settings and the white list
    // refuse a bad address with different codes.
    EXPECT_EQ(state->setNetworkConfig(R"({"ip":"10.1.2.300"})"), ResultCode::CODE_NETWORK_INVALID_IP);
    EXPECT_EQ(
        state->setNetworkConfig(R"({"ip":"192.168.1.20","mask":"255.255.255.0","gateway":"192.168.1.1"})"),
        0);
    EXPECT_EQ(json(state->networkConfig())["ip"].asString(), "192.168.1.20");

    EXPECT_EQ(state->setWhiteList(R"(["10.0.0.1","10.0.0.2"])"), 0);
    EXPECT_EQ(state->whiteList(), R"(["10.0.0.1","10.0.0.2"])");
    EXPECT_EQ(state->setWhiteList(R"(["10.0.0.999"])"), ResultCode::CODE_NETWORK_ILLEGAL_IP);
    EXPECT_EQ(state->setWhiteList("{}"), ResultCode::CODE_INVALIDVALUE);
}

// Seconds since the epoch of a "yyyy-MM-dd HH:mm:ss" text read as UTC.
int64_t utcSeconds(const std::string& text) {
    // Zeroed first, because strptime sets only the fields its format names. timegm then reads them
    // as UTC, where mktime would apply the local zone.
    std::tm tm{};
    EXPECT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
    return static_cast<int64_t>(timegm(&tm));
}

TEST_F(PrinterStateTest, KeepsTheClockThatWasSetInUtcWhateverTheLocalZone) {
    // The programs send and read the printer's time in UTC; a local zone far from it shows a
    // clock that mixes the two up.
    const char* const oldZone = std::getenv("TZ");
    // Copied at once, because the text getenv points to may change with the setenv below.
    // Afterwards oldZone is only tested for null, to tell an unset variable from an empty one.
    const std::string savedZone = oldZone ? oldZone : "";
    // In POSIX notation the sign is reversed: CST-8 lies eight hours east of UTC. A mix-up of the
    // two would show as 28800 seconds, far beyond the 5 allowed below.
    setenv("TZ", "CST-8", 1);
    tzset();
    EXPECT_LE(std::llabs(utcSeconds(state->printerTime()) - static_cast<int64_t>(std::time(nullptr))), 5);
    ASSERT_EQ(state->syncTime("2031-05-06 07:08:09"), 0);
    // The clock runs on from the time that was set, so the comparison leaves a few seconds for the
    // calls in between.
    EXPECT_LE(std::llabs(utcSeconds(state->printerTime()) - utcSeconds("2031-05-06 07:08:09")), 5);
    EXPECT_EQ(state->syncTime("2031-05-06T07:08:09"), ResultCode::CODE_INVALIDVALUE);
    // TZ belongs to the whole process, so the earlier zone is put back for the tests that follow.
    if (oldZone) {
        setenv("TZ", savedZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(PrinterStateTest, TakesJobBlocksInOrderAndKeepsAnEmptyBlocksIndex) {
    const std::string token = login();
    const auto job = state->requestPrint(token, "defaultUser", 9201, "127.0.0.1");
    ASSERT_EQ(job.code, 0);
    // The index must be the next one due. An empty block uses up its index but adds no bytes, so
    // the second block 1 is a repeat and 3 skips ahead; both are refused with the offset still at
    // 3. Block 2 then brings it to 3 + 2 = 5.
    const struct {
        int64_t index;
        const char* data;
        int32_t code;
        int64_t offset;
    } blocks[] = {
        {0, "abc", 0, 3},
        {1, "", 0, 3},
        {1, "x", ResultCode::CODE_INVALIDVALUE, 3},
        {3, "x", ResultCode::CODE_INVALIDVALUE, 3},
        {2, "de", 0, 5},
    };
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.index);
        const auto reply = state->submitJobData(token, job.jobId, block.index, block.data);
        EXPECT_EQ(reply.code, block.code);
        EXPECT_EQ(reply.offset, block.offset);
    }
    EXPECT_EQ(state->submitJobData(token, "999", 0, "x").code, ResultCode::CODE_PRINT_JOBNOTFOUND);
    EXPECT_EQ(file("job-" + job.jobId + ".prn"), "abcde");

    // Starts at a value none of the expected statuses has, so a call that left it unset would be
    // noticed.
    int32_t status = -1;
    ASSERT_EQ(state->jobStatus(token, job.jobId, status), 0);
    EXPECT_EQ(status, qv::rpc::model::JobStatus::PRINTING);
    ASSERT_EQ(state->finishJobData(token, job.jobId, std::string("<job/>")), 0);
    ASSERT_EQ(state->jobStatus(token, job.jobId, status), 0);
    EXPECT_EQ(status, qv::rpc::model::JobStatus::COMPLETED);
    EXPECT_EQ(file("job-" + job.jobId + ".xml"), "<job/>");
    // A finished job still answers jobStatus but takes no more data. Index 3 is the next one due,
    // so the refusal comes from the job's end and not from the order. Cancelling it is refused
    // with a different code.
    EXPECT_EQ(state->submitJobData(token, job.jobId, 3, "x").code, ResultCode::CODE_PRINT_JOBNOTFOUND);
    EXPECT_EQ(state->cancelJob(token, job.jobId, 1), ResultCode::CODE_INVALIDVALUE);
    EXPECT_EQ(json(file("job-" + job.jobId + ".json"))["state"].asString(), "completed");
}

TEST_F(PrinterStateTest, KeepsTheTicketOfAJobCancelledBeforeItsEnd) {
    // The filter's order on a user's cancel: cancelPrint, then finishJobData with the ticket.
    const std::string token = login();
    const auto job = state->requestPrint(token, "defaultUser", 9100, "127.0.0.1");
    ASSERT_EQ(state->submitJobData(token, job.jobId, 0, "abc").code, 0);
    EXPECT_EQ(state->cancelJob(token, job.jobId, qv::rpc::model::CancelReason::USERCANCEL), 0);
    // The finish is accepted but does not complete the job: the record keeps the cancelled state
    // and only gains the ticket.
    EXPECT_EQ(state->finishJobData(token, job.jobId, std::string("<job/>")), 0);
    const Json::Value record = json(file("job-" + job.jobId + ".json"));
    EXPECT_EQ(record["state"].asString(), "cancelled");
    EXPECT_EQ(record["cancelledBy"].asString(), "client");
    EXPECT_EQ(record["reason"].asInt(), 1);
    EXPECT_TRUE(record["ticket"].asBool());
}

TEST_F(PrinterStateTest, RefusesWhatComesAfterAJobsEnd) {
    const std::string token = login();
    // Both ways of ending a job lead to the same answers. A cancelled job still accepts one
    // finish, for its ticket; a second finish is refused in either case.
    const struct {
        const char* name;
        bool cancel;            // cancelPrint after the first block
        int32_t submitAfterEnd; // a block after the cancel or the finish
        int32_t firstFinish;
        int32_t secondFinish;
    } cases[] = {
        {"finished", false, ResultCode::CODE_PRINT_JOBNOTFOUND, 0, ResultCode::CODE_INVALIDVALUE},
        {"cancelled", true, ResultCode::CODE_PRINT_JOBNOTFOUND, 0, ResultCode::CODE_INVALIDVALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto job = state->requestPrint(token, "defaultUser", 9201, "127.0.0.1");
        ASSERT_EQ(state->submitJobData(token, job.jobId, 0, "abc").code, 0);
        if (c.cancel) {
            ASSERT_EQ(state->cancelJob(token, job.jobId, qv::rpc::model::CancelReason::USERCANCEL), 0);
            // Data is refused as soon as the job is cancelled, even before the finish that brings
            // the ticket.
            EXPECT_EQ(state->submitJobData(token, job.jobId, 1, "def").code, c.submitAfterEnd);
        }
        EXPECT_EQ(state->finishJobData(token, job.jobId, std::string("<one/>")), c.firstFinish);
        // Index 1 is the next one due, so only the job's end can be the reason for the refusal.
        EXPECT_EQ(state->submitJobData(token, job.jobId, 1, "def").code, c.submitAfterEnd);
        EXPECT_EQ(state->finishJobData(token, job.jobId, std::string("<two/>")), c.secondFinish);
        // The refused block and the second ticket must not have reached the files.
        EXPECT_EQ(file("job-" + job.jobId + ".prn"), "abc");
        EXPECT_EQ(file("job-" + job.jobId + ".xml"), "<one/>");
    }
}

TEST_F(PrinterStateTest, LetsASessionActOnItsOwnJobsOnlyAndItsAccountSeeThem) {
    // Changing a job depends on the session that opened it, seeing it on the account. owner and
    // other are two sessions of one account, secadm is a session of another, so the three separate
    // the two rules.
    const std::string owner = login();
    // A later login of the same account (a restarted job asking what became of the first run).
    const std::string other = login();
    const std::string secadm = login("secadm", CryptoText::md5Hex("00000000-0000-4000-8000-000000000002"));
    const auto job = state->requestPrint(owner, "defaultUser", 9201, "127.0.0.1");
    ASSERT_EQ(job.code, 0);
    // A plain job is opened without any session or account, so none of the sessions here may
    // change it or ask for its status.
    const std::string plain = state->startPlainJob(9100, "127.0.0.1");

    int32_t status = -1;
    // Index 0 is the right one for the client's job, so its refusal below is due to the session
    // and not to the block's order.
    for (const std::string& jobId : {job.jobId, plain}) {
        SCOPED_TRACE(jobId);
        EXPECT_EQ(state->submitJobData(other, jobId, 0, "x").code, ResultCode::CODE_ACCESSDINIED);
        EXPECT_EQ(state->continueJob(other, jobId), ResultCode::CODE_ACCESSDINIED);
        EXPECT_EQ(state->cancelJob(other, jobId, 1), ResultCode::CODE_ACCESSDINIED);
        EXPECT_EQ(state->finishJobData(other, jobId, std::string("<x/>")), ResultCode::CODE_ACCESSDINIED);
        EXPECT_EQ(state->jobStatus(secadm, jobId, status), ResultCode::CODE_ACCESSDINIED);
    }
    EXPECT_EQ(state->jobStatus(other, plain, status), ResultCode::CODE_ACCESSDINIED);
    EXPECT_EQ(state->jobStatus("no-session", job.jobId, status), ResultCode::CODE_ACCESSDINIED);
    // A job of another account is left out of the list without an error, while asking for its
    // status directly is refused.
    EXPECT_EQ(state->jobList(secadm), "[]");
    EXPECT_EQ(json(state->jobList(owner))[0]["jobID"].asString(), job.jobId);
    ASSERT_EQ(state->jobStatus(other, job.jobId, status), 0);
    EXPECT_EQ(status, qv::rpc::model::JobStatus::PRINTING);
    EXPECT_EQ(state->jobList(other), state->jobList(owner));

    // Nothing of the other session's attempts reached the job.
    EXPECT_EQ(state->submitJobData(owner, job.jobId, 0, "abc").code, 0);
    // A finish without a ticket completes the job all the same.
    EXPECT_EQ(state->finishJobData(owner, job.jobId, std::nullopt), 0);
    EXPECT_EQ(file("job-" + job.jobId + ".prn"), "abc");
    EXPECT_EQ(json(file("job-" + job.jobId + ".json"))["state"].asString(), "completed");
    // Told after the owner's logout too.
    ASSERT_EQ(state->logout(owner), 0);
    ASSERT_EQ(state->jobStatus(other, job.jobId, status), 0);
    EXPECT_EQ(status, qv::rpc::model::JobStatus::COMPLETED);
}

TEST_F(PrinterStateTest, NumbersOnInAFolderUsedBefore) {
    const std::string token = login();
    const auto first = state->requestPrint(token, "defaultUser", 9201, "127.0.0.1");
    ASSERT_EQ(state->submitJobData(token, first.jobId, 0, "first").code, 0);
    ASSERT_EQ(state->finishJobData(token, first.jobId, std::string("<first/>")), 0);
    // An empty job id opens a new upload, and the false at the end marks this first block as the
    // last one.
    const auto upload = state->upgrade("", qv::rpc::model::ModuleType::FIRMWARE, 0, "fw1", false);
    ASSERT_EQ(upload.code, 0);
    // A file that some earlier run left with a gap in the numbers.
    std::ofstream(folder.path() + "/job-7.json") << "{}";

    // A second state over the same folder stands for a restarted printer: it has no sessions, so
    // it needs a login of its own, but it finds the files of the first.
    auto again = make(Json::Value());
    const auto result = again->login("defaultUser", "");
    const auto next = again->requestPrint(result.token, "defaultUser", 9201, "127.0.0.1");
    ASSERT_EQ(next.code, 0);
    // Numbering goes on after the highest number found, so job-7.json leads to 8. Filling the gap
    // instead would sooner or later run into that file.
    EXPECT_EQ(next.jobId, "8");
    const auto nextUpload = again->upgrade("", qv::rpc::model::ModuleType::FIRMWARE, 0, "fw2", false);
    // Upload ids must not repeat either, or fw2 would be written over the firmware file checked
    // below.
    EXPECT_NE(nextUpload.jobId, upload.jobId);
    EXPECT_EQ(file("job-" + first.jobId + ".prn"), "first");
    EXPECT_EQ(file("job-" + first.jobId + ".xml"), "<first/>");
    EXPECT_EQ(file("upgrade-" + upload.jobId + "-FIRMWARE.bin"), "fw1");
}

TEST_F(PrinterStateTest, LogsSessionsAndJobsAndAnswersLogQueriesByRangeAndKeyword) {
    const std::string token = login();
    // A failed login leaves a row in the user log too, so three rows are expected below: the
    // login, this refusal and the logout.
    state->login("defaultUser", "wrong");
    const auto job = state->requestPrint(token, "defaultUser", 9201, "10.9.8.7");
    state->finishJobData(token, job.jobId, std::nullopt);
    ASSERT_EQ(state->logout(token), 0);

    std::string result;
    // Empty times set no limit, and a keyword matches part of a value: default finds defaultUser.
    ASSERT_EQ(state->queryLog(R"({"logType":0,"beginTime":"","endTime":"","keyword":{"userName":"default"}})",
                              result),
              0);
    Json::Value rows = json(result);
    EXPECT_EQ(rows["resultCode"].asInt(), 0);
    ASSERT_EQ(rows["result"].size(), 3u);
    // The user log records success as a printer does, 10000; a refusal as its code.
    EXPECT_EQ(rows["result"][0]["event"].asString(), "login");
    EXPECT_EQ(rows["result"][0]["resultCode"].asInt(), 10000);
    EXPECT_EQ(rows["result"][1]["resultCode"].asInt(), ResultCode::CODE_USER_WRONG);
    EXPECT_EQ(rows["result"][2]["event"].asString(), "logout");
    EXPECT_EQ(rows["result"][2]["resultCode"].asInt(), 10000);

    // Log type 1 holds the jobs, and the client address is the one passed to requestPrint. The
    // times may be left out altogether.
    ASSERT_EQ(state->queryLog(R"({"logType":1,"keyword":{"clientIp":"10.9.8.7"}})", result), 0);
    ASSERT_EQ(json(result)["result"].size(), 1u);
    EXPECT_EQ(json(result)["result"][0]["result"].asString(), "completed");
    // A query that finds nothing succeeds with an empty list; it is not an error.
    ASSERT_EQ(state->queryLog(R"({"logType":1,"keyword":{"clientIp":"10.0.0.1"}})", result), 0);
    EXPECT_EQ(json(result)["result"].size(), 0u);

    // Fault log rows of the default state lie on 2024-03-01.
    ASSERT_EQ(
        state->queryLog(R"({"logType":3,"beginTime":"2024-03-01 00:00:00","endTime":"2024-03-02 00:00:00"})",
                        result),
        0);
    EXPECT_EQ(json(result)["result"].size(), 1u);
    ASSERT_EQ(
        state->queryLog(R"({"logType":3,"beginTime":"2024-03-02 00:00:00","endTime":"2024-03-03 00:00:00"})",
                        result),
        0);
    EXPECT_EQ(json(result)["result"].size(), 0u);
    EXPECT_EQ(state->queryLog(R"({"logType":4})", result), ResultCode::CODE_INVALIDVALUE);
    EXPECT_EQ(state->queryLog("[]", result), ResultCode::CODE_INVALIDVALUE);

    ASSERT_EQ(state->deleteLog(
                  R"({"logType":3,"beginTime":"2024-03-01 00:00:00","endTime":"2024-03-02 00:00:00"})"),
              0);
    // Asked without a range, so the row must really be gone and not just lie outside the times.
    ASSERT_EQ(state->queryLog(R"({"logType":3})", result), 0);
    EXPECT_EQ(json(result)["result"].size(), 0u);
}

TEST_F(PrinterStateTest, AcknowledgesFirmwareBlocksWithTheirRunningOffset) {
    // Wraps the parameters in an object keyed by the function's name, as factoryFunction expects
    // them; the block's bytes travel beside the JSON, not inside it.
    const auto upload = [this](const std::string& jobId, int index, bool next, const std::string& data) {
        Json::Value params(Json::objectValue);
        params["jobID"] = jobId;
        params["index"] = index;
        params["hasNextBlock"] = next;
        params["fileName"] = "../../etc/fw 1.pkg";
        Json::Value input(Json::objectValue);
        input["factoryUpload"] = params;
        return state->factoryFunction("factoryUpload", JsonText::compact(input), data);
    };
    // An empty job id with index 0 opens the upload. The printer's answer names the id that the
    // following blocks must carry.
    const auto first = upload("", 0, true, std::string(100, 'a'));
    ASSERT_EQ(first.code, 0);
    const Json::Value ack = json(*first.outputParam)["factoryUpload"];
    EXPECT_EQ(ack["dataOffset"].asInt(), 100);
    const std::string jobId = ack["jobID"].asString();
    // Block 1 is due, so 2 is refused. The refused b adds nothing: the next block's offset is 100
    // + 50 = 150.
    EXPECT_EQ(upload(jobId, 2, true, "b").code, ResultCode::CODE_INVALIDVALUE);
    const auto last = upload(jobId, 1, false, std::string(50, 'b'));
    ASSERT_EQ(last.code, 0);
    EXPECT_EQ(json(*last.outputParam)["factoryUpload"]["dataOffset"].asInt(), 150);
    EXPECT_EQ(upload(jobId, 2, false, "c").code, ResultCode::CODE_INVALIDVALUE) << "the upload has ended";
    // The client's file name never leaves the output folder.
    EXPECT_EQ(file("firmware-" + jobId + "-fw_1.pkg"), std::string(100, 'a') + std::string(50, 'b'));
}

TEST_F(PrinterStateTest, TakesUpgradeBlocksInOrderUnderTheJobItOpened) {
    const auto first = state->upgrade("", qv::rpc::model::ModuleType::FIRMWARE, 0, "abc", true);
    ASSERT_EQ(first.code, 0);
    EXPECT_EQ(first.offset, 3);
    // Block 1 is due here. The next two calls fail for other reasons: an upload id that was never
    // given out, and a module type that is not known.
    EXPECT_EQ(state->upgrade(first.jobId, qv::rpc::model::ModuleType::FIRMWARE, 2, "x", true).code,
              ResultCode::CODE_INVALIDVALUE);
    EXPECT_EQ(state->upgrade("up99", qv::rpc::model::ModuleType::FIRMWARE, 1, "x", true).code,
              ResultCode::CODE_INVALIDVALUE);
    EXPECT_EQ(state->upgrade("", 7, 0, "x", true).code, ResultCode::CODE_INVALIDVALUE);
    const auto last = state->upgrade(first.jobId, qv::rpc::model::ModuleType::FIRMWARE, 1, "de", false);
    EXPECT_EQ(last.code, 0);
    // The offset counts accepted bytes only: 3 for abc and 2 for de, with none of the refused x
    // blocks in the count or in the file.
    EXPECT_EQ(last.offset, 5);
    EXPECT_EQ(file("upgrade-" + first.jobId + "-FIRMWARE.bin"), "abcde");
    EXPECT_EQ(state->confirmUpgrade(qv::rpc::model::ModuleType::FIRMWARE, 1), 0);
    EXPECT_EQ(state->confirmUpgrade(9, 1), ResultCode::CODE_INVALIDVALUE);
}

TEST_F(PrinterStateTest, AnswersTheDeviceSettingsByTheirNames) {
    // The names are asked for with std before mp, but the answers list them in name order.
    const char* const margins =
        R"(["stdInputTrayTopMargin","stdInputTrayLeftMargin","mpInputTrayTopMargin","mpInputTrayLeftMargin"])";
    std::string text;
    // Support switches read as true by default and margins as 0. A name that is not a device
    // setting is left out of the answer, unlike an unknown option, which comes back as null.
    const struct {
        const char* reqList;
        const char* answer;
    } reads[] = {
        {R"(["inputTrayCalibrationSupport"])", R"({"inputTrayCalibrationSupport":true})"},
        {R"(["illegalityExternalConnectSupport"])", R"({"illegalityExternalConnectSupport":true})"},
        {R"(["memCheckSupport"])", R"({"memCheckSupport":true})"},
        {margins,
         R"({"mpInputTrayLeftMargin":0,"mpInputTrayTopMargin":0,"stdInputTrayLeftMargin":0,"stdInputTrayTopMargin":0})"},
        {R"(["trayCalibration"])", "{}"},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.reqList);
        ASSERT_EQ(state->deviceSettings(read.reqList, text), 0);
        EXPECT_EQ(text, read.answer);
    }

    // Margins take whole numbers, negative ones included. Refused are a fraction, a number given
    // as text, a support switch, an unknown name and a list in place of an object.
    const struct {
        const char* settings;
        int32_t code;
    } writes[] = {
        {R"({"stdInputTrayTopMargin":3,"stdInputTrayLeftMargin":-2,"mpInputTrayTopMargin":1,"mpInputTrayLeftMargin":4})",
         0},
        {R"({"stdInputTrayTopMargin":2.5})", ResultCode::CODE_INVALIDVALUE},
        {R"({"stdInputTrayTopMargin":"7"})", ResultCode::CODE_INVALIDVALUE},
        {R"({"inputTrayCalibrationSupport":false})", ResultCode::CODE_INVALIDVALUE},
        {R"({"trayCalibration":{"tray1":1}})", ResultCode::CODE_INVALIDVALUE},
        {R"(["stdInputTrayTopMargin"])", ResultCode::CODE_INVALIDVALUE},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.settings);
        EXPECT_EQ(state->setDeviceSettings(write.settings), write.code);
    }
    // Only the accepted write is kept.
    ASSERT_EQ(state->deviceSettings(margins, text), 0);
    // The refused values 2.5 and 7 for stdInputTrayTopMargin came after the accepted 3, so finding
    // 3 shows that neither was stored.
    EXPECT_EQ(
        text,
        R"({"mpInputTrayLeftMargin":4,"mpInputTrayTopMargin":1,"stdInputTrayLeftMargin":-2,"stdInputTrayTopMargin":3})");
}

TEST_F(PrinterStateTest, TakesAFactoryCallKeyedByNameOrNamingItsFunction) {
    // The input may name the function as the value of function or use its name as the key, with
    // any spacing. The name must be that of the function being called, so factoryGetVersion is
    // refused here although it exists.
    const struct {
        const char* input;
        int32_t code;
    } cases[] = {
        {R"({"function":"factoryNetworkSetting"})", 0},
        {R"({"factoryNetworkSetting":{}})", 0},
        {"{\n    \"factoryNetworkSetting\": {\n    }\n}\n", 0},
        {R"({"function":"factoryGetVersion"})", ResultCode::CODE_INVALIDVALUE},
        {R"({"function":1})", ResultCode::CODE_INVALIDVALUE},
        {"{}", ResultCode::CODE_INVALIDVALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto reply = state->factoryFunction("factoryNetworkSetting", std::string(c.input), "");
        EXPECT_EQ(reply.code, c.code);
        if (c.code == 0) {
            // ASSERT, because the next line dereferences the optional, which is empty on a
            // refusal.
            ASSERT_TRUE(reply.outputParam);
            EXPECT_EQ(*reply.outputParam,
                      R"({"factoryNetworkSetting":{"externalInterface":"eth0","internalInterface":"eth1"}})");
        }
    }
    // The form names a function without parameters: the version query then answers everything.
    const auto versions =
        state->factoryFunction("factoryGetVersion", std::string(R"({"function":"factoryGetVersion"})"), "");
    ASSERT_EQ(versions.code, 0);
    // cpu stands for the full answer here: it was not asked for, as this form carries no typeList.
    EXPECT_TRUE(json(*versions.outputParam)["factoryGetVersion"].isMember("cpu"));

    // The scenario gives only one of the two interfaces, the internal one, and the answer must
    // show that value in place of the default eth1.
    state = make(json(R"({"interfaces": {"internalInterface": "eth0"}})"));
    const auto same = state->factoryFunction("factoryNetworkSetting",
                                             std::string(R"({"function":"factoryNetworkSetting"})"), "");
    EXPECT_EQ(json(*same.outputParam)["factoryNetworkSetting"]["internalInterface"].asString(), "eth0");
}

TEST_F(PrinterStateTest, AnswersTheFactoryFunctionsByName) {
    PrinterState::FactoryReply reply = state->factoryFunction(
        "factoryGetVersion", R"({"factoryGetVersion":{"typeList":["cpu","model"]}})", "");
    ASSERT_EQ(reply.code, 0);
    const Json::Value versions = json(*reply.outputParam)["factoryGetVersion"];
    // typeList limits the answer to the names it holds.
    EXPECT_EQ(versions.getMemberNames(), (std::vector<std::string>{"cpu", "model"}));

    std::string info;
    reply =
        state->factoryFunction("factorySetConfig", R"({"factorySetConfig":{"mac":"02:11:22:33:44:55"}})", "");
    EXPECT_EQ(reply.code, 0);
    // What the factory call sets is read back through deviceInfo, so both must work on the same
    // device data.
    ASSERT_EQ(state->deviceInfo(R"(["mac"])", info), 0);
    EXPECT_EQ(info, R"({"mac":"02:11:22:33:44:55"})");

    EXPECT_EQ(state->factoryFunction("factoryInitPrintCount", R"({"factoryInitPrintCount":{}})", "").code, 0);
    ASSERT_EQ(state->deviceInfo(R"(["pageCount"])", info), 0);
    EXPECT_EQ(info, R"({"pageCount":0})");

    reply = state->factoryFunction("factoryCmd", R"({"factoryCmd":{"cmdList":"rm -rf /tmp/x"}})", "");
    EXPECT_EQ(reply.code, 0);
    // The command is not carried out; the answer only repeats its text after \"not run: \".
    EXPECT_EQ(json(*reply.outputParam)["factoryCmd"]["result"][0].asString(), "not run: rm -rf /tmp/x");

    // A reset restores the configuration and ends every session.
    const std::string token = login();
    ASSERT_EQ(state->setOption(R"({"debugMode":"debug"})"), 0);
    // Here the parameters are an empty string and are accepted, while factorySetConfig below
    // refuses a text in their place.
    EXPECT_EQ(state->factoryFunction("factoryReset", "{\n    \"factoryReset\": \"\"\n}\n", "").code, 0);
    ASSERT_EQ(state->getOption(R"(["debugMode"])", info), 0);
    // release is the default value, so the debug set before the reset is gone.
    EXPECT_EQ(info, R"({"debugMode":"release"})");
    EXPECT_FALSE(state->sessionAccount(token));

    // In order: an unknown function, input keyed by another function's name, text that is not
    // JSON, no input at all, and parameters that are not an object.
    const struct {
        const char* name;
        std::optional<std::string> input;
    } refused[] = {
        {"factoryFly", std::string(R"({"factoryFly":{}})")},
        {"factoryCmd", std::string(R"({"factoryGetVersion":{}})")},
        {"factoryCmd", std::string("not json")},
        {"factoryCmd", std::nullopt},
        {"factorySetConfig", std::string(R"({"factorySetConfig":"text"})")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        reply = state->factoryFunction(c.name, c.input, "");
        EXPECT_EQ(reply.code, ResultCode::CODE_INVALIDVALUE);
        // A refusal carries no output parameter at all, not an empty one.
        EXPECT_FALSE(reply.outputParam);
    }
}

TEST(JobStoreTest, MakesSafeFileNamesOfClientText) {
    // Everything up to the last slash or backslash is dropped, and spaces and shell characters in
    // the rest become underscores one for one: in x y;$(z).pkg the three characters ;$( give three
    // underscores. If nothing is left, or only two dots, the name is unnamed.
    const std::pair<const char*, const char*> cases[] = {
        {"fw.pkg", "fw.pkg"},
        {"../../etc/passwd", "passwd"},
        {"a\\b.bin", "b.bin"},
        {"..", "unnamed"},
        {"", "unnamed"},
        {"dir/", "unnamed"},
        {"x y;$(z).pkg", "x_y___z_.pkg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JobStore::safeFileName(c.first), c.second) << c.first;
    }
}

} // namespace
