#include "CupsDestinations.h"

#include <cups/cups.h>

#include <memory>

const char* const kDeviceUriOption = "device-uri";
const char* const kMakeAndModelOption = "printer-make-and-model";
const char* const kPrinterLocationOption = "printer-location";

namespace {

// The list cupsGetDests hands out, freed when it goes.
class DestinationList {
public:
    DestinationList() : count_(cupsGetDests(&list_)) {}
    ~DestinationList() { cupsFreeDests(count_, list_); }
    DestinationList(const DestinationList&) = delete;
    DestinationList& operator=(const DestinationList&) = delete;

    int count() const { return list_ == nullptr ? 0 : count_; }
    const cups_dest_t& at(int i) const { return list_[i]; }

private:
    cups_dest_t* list_ = nullptr;
    int count_ = 0;
};

QString optionText(const cups_dest_t& destination, const char* name) {
    return QString::fromUtf8(cupsGetOption(name, destination.num_options, destination.options));
}

} // namespace

CupsDestinations CupsDestinations::fetch() {
    CupsDestinations snapshot;
    const DestinationList list;
    for (int i = 0; i < list.count(); ++i) {
        const cups_dest_t& destination = list.at(i);
        Destination entry;
        entry.name = QString::fromUtf8(destination.name);
        entry.isInstance = destination.instance != nullptr;
        for (const char* option : {kDeviceUriOption, kMakeAndModelOption, kPrinterLocationOption}) {
            entry.options.insert(QString::fromLatin1(option), optionText(destination, option));
        }
        snapshot.destinations.append(entry);
    }
    return snapshot;
}

QStringList CupsDestinations::names() const {
    QStringList result;
    for (const Destination& destination : destinations) {
        result << destination.name;
    }
    return result;
}

QMap<QString, QString> CupsDestinations::info(const QString& name) const {
    // As cupsGetDest with no instance: queue names compare without regard to case.
    for (const Destination& destination : destinations) {
        if (!destination.isInstance && destination.name.compare(name, Qt::CaseInsensitive) == 0) {
            return destination.options;
        }
    }
    return {};
}

QStringList getCupsPrinters() {
    return CupsDestinations::fetch().names();
}

QMap<QString, QString> getCupsPrinterInfo(const QString& name) {
    return CupsDestinations::fetch().info(name);
}

QString getCupsPrinterOption(const QString& name) {
    return getCupsPrinterInfo(name).value(QString::fromLatin1(kDeviceUriOption));
}
