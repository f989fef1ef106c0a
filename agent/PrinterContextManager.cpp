/*
 * Keeps a table from printer name to shared context, so a context stays usable by whoever holds it
 * after its entry is removed. The table lock covers just the lookup or change; removed contexts
 * are let go and links are cut after it is released. An unknown name gets one common default
 * context, which is not in the table and so is not reached by the table copy, by clearing or by
 * shutDownLinks.
 */
#include "PrinterContextManager.h"

#include "ClientLog.h"

namespace {
// Both defaults are non-zero, because connectorFor refuses a USB link when either value is zero.
constexpr uint16_t kDefaultUsbClass = 7;
constexpr uint16_t kDefaultUsbSubclass = 1;
} // namespace

PrinterContextManager* PrinterContextManager::getInstance() {
    // Made on first use, thread-safely, and never destroyed: at exit its contexts would drop their
    // connectors into a connector table and transports that may already be gone.
    static PrinterContextManager* const instance = std::make_unique<PrinterContextManager>().release();
    return instance;
}

PrinterContextManager::PrinterContextManager()
    : defaultContext(QSharedPointer<PrinterContext>::create(QString(), QString(), false, QString(), true,
                                                            true, kDefaultUsbClass, kDefaultUsbSubclass)),
      settings(std::make_unique<ClientSettings>()) {}

QSharedPointer<PrinterContext> PrinterContextManager::getPrinterContext(const QString& name) const {
    std::lock_guard<std::mutex> hold(mutex);
    return contexts.value(name, defaultContext);
}

QHash<QString, QSharedPointer<PrinterContext>> PrinterContextManager::getPrinterContexts() const {
    std::lock_guard<std::mutex> hold(mutex);
    return contexts;
}

QSharedPointer<PrinterContext> PrinterContextManager::addPrinterContext(const QString& ip,
                                                                        const QString& name, bool isUSB,
                                                                        uint16_t usbClassId,
                                                                        uint16_t usbSubClassId) {
    logOperation("addPrinterContext",
                 QStringLiteral("IP: %1 Name: %2 isUSB: %3")
                     .arg(ip, name, isUSB ? QStringLiteral("true") : QStringLiteral("false")));
    std::lock_guard<std::mutex> hold(mutex);
    // Lookup and insertion happen under one lock, so two threads adding the same name get the same
    // context.
    if (const auto found = contexts.value(name)) {
        return found;
    }
    auto context = QSharedPointer<PrinterContext>::create(ip, name, false, QString(), true, true, usbClassId,
                                                          usbSubClassId);
    // Set before the insertion, so no other thread finds a USB printer's context still marked as a
    // network one.
    context->setIsUSB(isUSB);
    contexts.insert(name, context);
    return context;
}

int PrinterContextManager::removePrinterContext(const QString& name) {
    QSharedPointer<PrinterContext> removed;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // take() gives a null pointer for an unknown name, which makes the result 0.
        removed = contexts.take(name);
    }
    // A last reference drops the context's connectors outside the table's lock.
    return removed ? 1 : 0;
}

void PrinterContextManager::clearPrinterContexts() {
    QHash<QString, QSharedPointer<PrinterContext>> removed;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The old contexts are let go when the function returns, after the lock is released.
        removed.swap(contexts);
    }
}

void PrinterContextManager::shutDownLinks() const {
    // The loop's copy of the table keeps the contexts alive while their links are cut.
    for (const auto& context : getPrinterContexts()) {
        context->shutDownLinks();
    }
}
