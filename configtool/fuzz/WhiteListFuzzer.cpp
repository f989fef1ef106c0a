// The printer's white list reply as the main window reads it, each address into a row's address
// editor as the window puts it there.
#include "AddressCheck.h"
#include "FuzzApplication.h"
#include "IpAddrEdit.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
IpAddrEdit* editor = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(true);
    // One editor for every input, reachable until exit.
    editor = new IpAddrEdit;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringList addresses;
    if (!readWhiteListReply(std::string(reinterpret_cast<const char*>(data), size), addresses)) {
        return 0;
    }
    for (const QString& address : addresses) {
        editor->setText(address);
        (void)editor->text();
    }
    return 0;
}
