#pragma once

#include "Controler.h"
#include "StandInUsbAccess.h"

#include "Model_types.h"
#include "UsbDevice.h"

#include "SimulatorProcess.h"

#include "widgets/MessageBoxes.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

// A USB device that passes everything through and keeps what the tool wrote.
class RecordingUsbDevice : public apache::thrift::transport::UsbDevice {
public:
    explicit RecordingUsbDevice(std::shared_ptr<apache::thrift::transport::UsbDevice> inner)
        : UsbDevice(inner->nonblocking, inner->maxRead, inner->maxWrite), inner_(std::move(inner)) {}

    int open() override { return inner_->open(); }
    int close() override { return inner_->close(); }
    bool isOpen() const override { return inner_->isOpen(); }
    int flush() override { return inner_->flush(); }
    int64_t read(uint8_t* buf, uint32_t len) override { return inner_->read(buf, len); }
    int64_t write(const uint8_t* buf, uint32_t len) override;
    void cancelIo() override { inner_->cancelIo(); }
    void cancelIo(unsigned long id) override { inner_->cancelIo(id); }

    std::string written() const;

private:
    std::shared_ptr<apache::thrift::transport::UsbDevice> inner_;
    mutable std::mutex lock_;
    std::string written_;
};

// The stand-in printer whose links record the tool's requests.
class RecordingStandIn : public StandInUsbAccess {
public:
    using StandInUsbAccess::StandInUsbAccess;

    // Every factory request sent so far over every link, in order.
    std::vector<qv::rpc::model::FactoryFunctionArgs> factoryRequests() const;
    // The function names of those requests, from the one at index `from` on.
    std::vector<std::string> factoryFunctions(size_t from = 0) const;

protected:
    std::shared_ptr<apache::thrift::transport::UsbDevice> makeDevice(bool nonblocking) override;

private:
    mutable std::mutex devicesLock_;
    std::vector<std::shared_ptr<RecordingUsbDevice>> devices_;
};

// The SM4 frames of a written stream, decrypted with the built-in key, read as factory requests.
std::vector<qv::rpc::model::FactoryFunctionArgs> decodeFactoryRequests(const std::string& stream);

// printer-sim's built-in key as it takes it.
std::string builtInKeyHex();

// One report of a progress signal.
using Report = std::tuple<int, int, int>;

// Collects the reports of one controller signal, from whichever thread.
class ReportLog : public QObject {
public:
    template <class Signal> ReportLog(Controler* controler, Signal signal) {
        connect(
            controler, signal, this,
            [this](const QString&, int all, int current, int code) {
                add(Report{all, current, code});
            },
            Qt::DirectConnection);
    }
    std::vector<Report> reports() const;
    // Waits (handling events) until a report equal to r came; false after 30 s.
    bool waitFor(const Report& report) const;

private:
    void add(const Report& report);
    mutable std::mutex lock_;
    std::vector<Report> reports_;
};

// printer-sim behind a stand-in USB printer, bound as the tool binds at start-up, with the tool's
// config.ini in a program folder of its own; state is a scenario's "state" object, when given.
class BoundPrinter {
public:
    explicit BoundPrinter(const std::vector<std::string>& faults = {}, bool start = true,
                          const QString& productId = QStringLiteral("0503"),
                          const std::string& product = "OZMIRA TX4460dn",
                          const std::string& state = std::string());
    ~BoundPrinter();

    SimulatorProcess* printer() { return printer_.get(); }
    RecordingStandIn& standIn() { return *standIn_; }
    QString programDir() const { return programDir_.path(); }
    // The package as the printer stored it.
    std::string firmwareFile(const std::string& fileName) const;

private:
    TemporaryFolder folder_;
    QTemporaryDir programDir_;
    std::string address_;
    std::unique_ptr<SimulatorProcess> printer_;
    std::shared_ptr<RecordingStandIn> standIn_;
};

// Answers every message box with its first button and keeps its text.
struct BoxLog {
    std::vector<QString> shown;
    qv::ScopedMessageBoxHandler handler{[this](const qv::MessageBoxRequest& request) {
        shown.push_back(request.text);
        return 0;
    }};
};

// The tool's own config.ini with these extra lines, written into dir.
void writeToolConfig(const QString& dir, const QString& extra = QString());

// The shipped config.ini (at shippedPath) bound to the stand-in printer and to keyFile, with
// messageCount message entries when it is not negative, written into programDir.
bool writeShippedToolConfig(const QString& programDir, const QString& shippedPath, const QString& keyFile,
                            int messageCount = -1);
