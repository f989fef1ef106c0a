// The printer's security settings text, as getSecuritySettings returns it, through the whole print
// key path: JSON selection, Base64, unwrap with the built-in key and the check value. A result is
// 0 with a whole key or -1, never an exception or a read outside the texts.
#include "SecurityUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A security service that answers with the fuzzer's text.
class SettingsPrinter : public qv::rpc::gen::SecurityServerNull {
public:
    explicit SettingsPrinter(std::string settings) : settings_(std::move(settings)) {}

    void getSecuritySettings(qv::rpc::model::ResponseContext& reply,
                             const qv::rpc::model::RequestContext&) override {
        qv::rpc::model::GetSecuritySettingsResponse response;
        response.__set_resultCode(qv::rpc::model::ResultCode::CODE_SUCCESS);
        response.__set_settings(settings_);
        reply.__set_getSecuritySettingsResponse(response);
    }

private:
    std::string settings_;
};

void expectWholeKeyOrFailure(const SecurityUtil& util, int result) {
    if (result == 0 ? util.getPrintKey() == nullptr || util.getPrintKeyLen() < 16 : result != -1) {
        std::abort();
    }
}

} // namespace

// First byte even: the rest is the settings text. Odd: the rest is "key text\ncheck text" for the
// unwrap alone, so that the fuzzer reaches the key checks without building JSON first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool settingsText = (data[0] & 1) == 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (settingsText) {
        SecurityUtil util(std::make_shared<SettingsPrinter>(text));
        expectWholeKeyOrFailure(util, util.getSecuritySetting("token"));
    } else {
        const size_t split = text.find('\n');
        const std::string keyText = text.substr(0, split);
        const std::string checkText = split == std::string::npos ? std::string() : text.substr(split + 1);
        SecurityUtil util;
        expectWholeKeyOrFailure(util, util.unwrapPrintKey(keyText, checkText));
    }
    return 0;
}
