#pragma once

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace apache {
namespace thrift {
namespace transport {
class TTransport;
class UsbDevice;
} // namespace transport
} // namespace thrift
} // namespace apache

namespace Ui {
class CommandDebugForm;
}

// What the debug channel opens: the printer of the USB login.
struct DebugUsbTarget {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // Known only when the login found the printer's interfaces.
    bool hasInterface = false;
    uint16_t interfaceClass = 0;
    uint16_t interfaceSubClass = 0;
    bool nonblocking = false;
    uint32_t readTimeoutMs = 0;
};

// The USB command debugging console: switches the printer between manage and debug mode, sends
// command lines in debug packets on a USB channel of its own and shows the replies.
class CommandDebugForm : public QWidget {
    Q_OBJECT

public:
    using DeviceFactory =
        std::function<std::shared_ptr<apache::thrift::transport::UsbDevice>(DebugUsbTarget& target)>;
    // The device under the channel; libusb unless a test puts another one here (which may also
    // shorten the read time-out of the target).
    static DeviceFactory& deviceFactory();

    explicit CommandDebugForm(QWidget* parent = nullptr);
    ~CommandDebugForm() override;

    void initMode();
    void openUsb();
    void initReadThread();

    int executionTimeout() const { return execTimeout; }
    int nextSendCount() const { return sendCount; }

    // The text a reply's payload shows: "output", else "result = " and "result", else "data error".
    static QString replyText(const std::string& payload);
    // Whether the server's build number (between the last two "-") is at least 36.
    static bool buildSupportsDebug(const QString& serverVersion);

private slots:
    void on_debugRadioButton_clicked();
    void on_manageRadioButton_clicked();
    void on_setTimeoutButton_clicked();
    void on_execButton_clicked();
    void on_clearButton_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void log(const QString& text);
    // From any thread: appended on the GUI thread, in order.
    void logLater(const QString& text);
    void stopReading();
    // Sends one packet; false (message shown) without an open channel.
    bool send(uint16_t command, const std::string& payload);
    bool channelOpen() const;

    std::unique_ptr<Ui::CommandDebugForm> ui;
    std::thread readThread;
    std::atomic<bool> reading{false};
    std::shared_ptr<apache::thrift::transport::TTransport> transport;
    std::shared_ptr<std::string> backlog;
    int execTimeout = 1;
    int sendCount = 1;
};
