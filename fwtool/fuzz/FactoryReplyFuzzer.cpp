// The printer's answers to the factory functions, as the controller reads them: the device
// information, a command's result, an upload block's acknowledgement and a download block. The
// calls go the whole way, over the tool's USB link and its SM4 frames, to a stand-in printer that
// answers the first call with the input and every later one with a refusal. The first byte
// chooses the function, the second the printer's result code; the rest is its outputParam (and a
// download's data).
#include "Controler.h"
#include "DeviceLink.h"
#include "FuzzApplication.h"
#include "FuzzProgramFolder.h"
#include "ReplyStandIn.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

std::shared_ptr<ReplyStandIn> standIn;
QString uploadPath;
QString downloadPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    const QString folder = fuzzProgramFolder().path();
    uploadPath = folder + QStringLiteral("/package.tar.gz");
    downloadPath = folder + QStringLiteral("/download");
    const char block[] = "0123456789";
    writeFuzzFile(uploadPath, reinterpret_cast<const uint8_t*>(block), sizeof block - 1);
    // Results of commands and uploads are written out in debug mode; here they go nowhere.
    debugSettings = DebugSettings{true, QStringLiteral("/dev/null")};
    standIn = std::make_shared<ReplyStandIn>();
    DeviceLink::setUsbAccess(standIn);
    refreshDeviceLink();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Codes from 0xF0 on stand for values a byte cannot hold.
    const int wide[] = {10007, -1, 0x7fffffff, -0x7fffffff - 1, 200001, 65536, 40002, 1000000};
    const int code = data[1] < 0xF0 ? data[1] : wide[(data[1] - 0xF0) % 8];
    standIn->device->setReplies(
        {FactoryReply{code, std::string(reinterpret_cast<const char*>(data + 2), size - 2)}});
    Controler* controler = Controler::instance();
    controler->blockSize = 4;
    switch (data[0] % 4) {
    case 0: {
        DeviceVersionInfo info;
        controler->factoryGetVersion(info, {QStringLiteral("firmware"), QStringLiteral("cpu")});
        break;
    }
    case 1:
        controler->factoryCmd(QStringLiteral("ls"));
        break;
    case 2:
        controler->factoryUpload(uploadPath);
        break;
    default:
        controler->factoryDownload(QStringLiteral("/var/log/messages"), downloadPath);
        break;
    }
    return 0;
}
