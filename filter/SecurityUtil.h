#ifndef QMVMON_SECURITYUTIL_H
#define QMVMON_SECURITYUTIL_H

#include "FilterSettings.h"

#include "SecurityService.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The print key: read from the printer's security settings, unwrapped with the built-in key and
// proved with the settings' check value. The print channel is keyed with it.
class SecurityUtil {
public:
    // Any client of the security service: the system's deadline-bounded one in the filter.
    using Client = qv::rpc::SecurityServerIf;

    // The 8 bytes (as hexadecimal text) whose encryption under the print key the printer sends as
    // "checkValue".
    static const char* const kCheckPlaintextHex;

    SecurityUtil();
    explicit SecurityUtil(std::shared_ptr<Client> client,
                          const FilterSettings::Key& builtinKey = FilterSettings().builtinKey());
    SecurityUtil(SecurityUtil&& other) noexcept;
    SecurityUtil& operator=(SecurityUtil&& other) noexcept;
    SecurityUtil(const SecurityUtil&) = delete;
    SecurityUtil& operator=(const SecurityUtil&) = delete;
    ~SecurityUtil();

    // 0 when the print key was unwrapped and passed the check; -1 for every failure of the settings
    // or the key (one "ERROR: getSecuritySetting error : ..." line is written) and for a reply
    // without the method's response; otherwise the printer's non-zero result code. A failed call
    // itself throws, as the client does.
    int getSecuritySetting(const std::string& token);

    // Unwraps keyText (Base64 of the SM4-ECB/PKCS#7 encrypted key) with the built-in key and proves it
    // with checkText (Base64 of the check plaintext encrypted under it). 0 on success, when printKey
    // and printKeyLen take the new key; -1 otherwise, when both keep their previous values.
    int unwrapPrintKey(const std::string& keyText, const std::string& checkText);

    // The unwrapped key; its first 16 bytes key the print channel. Meaningful after a 0 result only.
    const uint8_t* getPrintKey() const { return printKey.empty() ? nullptr : printKey.data(); }
    int32_t getPrintKeyLen() const { return printKeyLen; }

private:
    // Wiped before they are released: the print key is a secret.
    std::vector<uint8_t> printKey;
    int32_t printKeyLen = 0;
    std::shared_ptr<Client> client;
    FilterSettings::Key builtinKey;

    void wipeKey();
};

#endif
