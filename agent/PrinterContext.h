#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>

#include <cstdint>
#include <functional>
#include <memory>

class Connector;

// One status change as the status window keeps it.
struct PrinterStatusRecord {
    QDateTime time;
    QStringList codes;
    QString text;
};

// A USB printer's identifier "vid:pid:serial" taken apart. vid and pid are four hexadecimal digits,
// so the serial is everything after "vid:pid:" and may itself hold ":".
struct UsbIdentifier {
    QString vid;
    QString pid;
    QString serial;
};
UsbIdentifier splitUsbIdentifier(const QString& identifier);

// What the agent knows about one printer between polling passes. Discovery, the status poller and
// the GUI thread share a context: every field is read and written under the context's field lock,
// and the connector operations are ordered by a second lock of their own.
class PrinterContext {
public:
    static constexpr int kMaxStatusRecords = 30;
    static constexpr int kManagePort = 9202;
    static constexpr int kPrintPort = 9201;
    // The largest reply frame the agent takes from a printer. Its calls are answered with a token,
    // versions, the device id, the status and the device information with the toner levels:
    // kilobytes, where the links would otherwise take 256 MiB (8 MiB over USB).
    static constexpr uint32_t kMaxReplyFrame = 1024 * 1024;

    // Makes the plain USB connector of a USB printer instead of libusb (tests: a stand-in device).
    using UsbConnectorMaker = std::function<std::shared_ptr<Connector>(
        const QString& vid, const QString& pid, const QString& serial, uint16_t interfaceClass,
        uint16_t interfaceSubclass, bool nonblocking)>;
    static void setUsbConnectorMaker(UsbConnectorMaker maker);

    PrinterContext(const QString& ip, const QString& name, bool https, const QString& auxText, bool auxFlag1,
                   bool auxFlag2, uint16_t usbClassId, uint16_t usbSubClassId);
    ~PrinterContext();
    PrinterContext(const PrinterContext&) = delete;
    PrinterContext& operator=(const PrinterContext&) = delete;

    QString getIp() const;
    void setIp(const QString& ip);
    bool getHttps() const;
    void setHttps(bool https);
    QString getAuxText() const;
    void setAuxText(const QString& text);
    bool getAuxFlag1() const;
    void setAuxFlag1(bool flag);
    bool getAuxFlag2() const;
    void setAuxFlag2(bool flag);
    QString getName() const;
    void setName(const QString& name);
    bool isNameEmpty() const;
    bool getIsUSB() const;
    void setIsUSB(bool isUSB);
    QString getTonerInfo() const;
    void setTonerInfo(const QString& tonerInfo);
    QString getModel() const;
    void setModel(const QString& model);
    uint16_t getUsbClassId() const;
    void setUsbClassId(const uint16_t& classId);
    uint16_t getUsbSubClassId() const;
    void setUsbSubClassId(const uint16_t& subClassId);
    QString getDeviceId() const;
    void setDeviceId(const QString& deviceId);
    QString getMac() const;
    void setMac(const QString& mac);
    int getInterfaceCount() const;
    void setInterfaceCount(int count);
    int getUsbDeviceType() const;
    void setUsbDeviceType(int type);
    int getFoundOnUsb() const;
    void setFoundOnUsb(int foundOnUsb);
    bool getSupportToner() const;
    void setSupportToner(bool supportToner);
    // The keys this context registered in the process-wide connector table, inner before secured.
    QStringList getConnectorKeys() const;

    QList<PrinterStatusRecord> getStatusRecords() const;
    // Keeps the newest kMaxStatusRecords.
    void addStatusRecord(const PrinterStatusRecord& record);
    void clearStatusRecords();

    // The SM4-secured link for the device, system, user and security services; empty for a USB
    // printer without interface class or subclass.
    std::shared_ptr<Connector> getManageConnector();
    // The link of the print service, keyed with keyText (hexadecimal) on the network.
    std::shared_ptr<Connector> getPrintConnector(const QString& keyText);
    // Drops the connectors this context registered; a caller that still holds one finishes with it.
    void releaseConnectors();
    // From any thread: ends the calls under way on this context's links at once (they fail), as a
    // call's deadline does. The connectors stay; the next call opens its link anew.
    void shutDownLinks() const;

private:
    std::shared_ptr<Connector> connectorFor(bool print, const QString& keyText);
    void recordKey(const QString& key);

    mutable std::mutex fieldLock;
    QString ip;
    bool https;
    QString auxText;
    bool auxFlag1;
    bool auxFlag2;
    QList<PrinterStatusRecord> statusRecords;
    QString name;
    bool isUSB = false;
    QString tonerInfo;
    QStringList connectorKeys;
    QString model;
    // Orders the connector operations of this context.
    std::mutex mutex;
    uint16_t usbClassId;
    uint16_t usbSubClassId;
    QString deviceId;
    QString mac;
    int interfaceCount = 0;
    int usbDeviceType = 0;
    int foundOnUsb = 0;
    bool supportToner = false;
};
