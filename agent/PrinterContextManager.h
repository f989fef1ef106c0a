#pragma once

#include "ClientSettings.h"
#include "PrinterContext.h"

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <mutex>

#include <cstdint>
#include <memory>

// The process-wide registry of printer contexts, keyed by printer name (a CUPS queue name or a USB
// identifier). Discovery, the status poller and the GUI thread use it at the same time; its lock
// guards the table, and callers work on the shared contexts or on copies of the table.
class PrinterContextManager {
public:
    static PrinterContextManager* getInstance();

    PrinterContextManager();
    PrinterContextManager(const PrinterContextManager&) = delete;
    PrinterContextManager& operator=(const PrinterContextManager&) = delete;

    ClientSettings* getSettings() const { return settings.get(); }
    // The registered context, or the default context (never null).
    QSharedPointer<PrinterContext> getPrinterContext(const QString& name) const;
    // A copy of the table; it shares the contexts.
    QHash<QString, QSharedPointer<PrinterContext>> getPrinterContexts() const;
    // The context under name, made with these values when absent; an existing one is returned as it is.
    QSharedPointer<PrinterContext> addPrinterContext(const QString& ip, const QString& name, bool isUSB,
                                                     uint16_t usbClassId, uint16_t usbSubClassId);
    // How many entries were removed (0 or 1).
    int removePrinterContext(const QString& name);
    void clearPrinterContexts();
    // From any thread: cuts the calls under way to every registered printer (shutDownLinks).
    void shutDownLinks() const;

private:
    QSharedPointer<PrinterContext> defaultContext;
    QHash<QString, QSharedPointer<PrinterContext>> contexts;
    std::unique_ptr<ClientSettings> settings;
    mutable std::mutex mutex;
};
