#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The CUPS options of a queue that discovery reads.
extern const char* const kDeviceUriOption;       // "device-uri"
extern const char* const kMakeAndModelOption;    // "printer-make-and-model"
extern const char* const kPrinterLocationOption; // "printer-location"

// One answer of CUPS's queue list, kept so that a discovery pass reads every queue from the same
// list instead of asking CUPS again for each one.
class CupsDestinations {
public:
    // One CUPS-Get-Printers request for the queues' names and the three options: what a discovery
    // pass reads. It lists no lpoptions instances (a pass counts a queue once anyway) and takes the
    // options as the scheduler holds them. An unreachable CUPS gives an empty list.
    static CupsDestinations fetch();
    // The destination list of cupsGetDests, with lpoptions instances.
    static CupsDestinations fetchList();

    // Every destination's name in CUPS's order; in a fetchList answer a queue with instances is
    // listed once for itself and once more for each instance.
    QStringList names() const;
    // The three options of the queue of that name (no instance), empty texts for options it lacks;
    // an empty map for a queue that is not in the list.
    QMap<QString, QString> info(const QString& name) const;

private:
    struct Destination {
        QString name;
        bool isInstance = false;
        QMap<QString, QString> options;
    };
    QList<Destination> destinations;
};

// The names of the CUPS queues, from one CUPS-Get-Printers request (fetch(): no lpoptions instances).
QStringList getCupsPrinters();
// The option map of one queue, from one CUPS-Get-Printers request (fetch()).
QMap<QString, QString> getCupsPrinterInfo(const QString& name);
// The device URI of one queue (getCupsPrinterInfo); empty when CUPS does not know it.
QString getCupsPrinterOption(const QString& name);
