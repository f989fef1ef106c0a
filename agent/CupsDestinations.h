#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The CUPS options of a queue that discovery reads.
extern const char* const kDeviceUriOption;       // "device-uri"
extern const char* const kMakeAndModelOption;    // "printer-make-and-model"
extern const char* const kPrinterLocationOption; // "printer-location"

typedef struct _http_s http_t;
typedef struct _ipp_s ipp_t;

// A connection to the scheduler that a discovery object keeps from one pass to the next.
class CupsConnection {
public:
    static constexpr int kConnectTimeoutMs = 30000;

    CupsConnection() = default;
    ~CupsConnection();
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    // Sends the request (and frees it) and returns the answer, null when there is none (the
    // scheduler cannot be reached). The answer is read whole before it is parsed. When the
    // connection fails, or the scheduler answers with anything but success, the connection is
    // closed (the next request opens a new one) and libcups's own cupsDoRequest sends the request
    // again.
    ipp_t* send(ipp_t* request);

private:
    // The answer on the kept connection; null when anything but a whole, successful one came.
    ipp_t* answerOnConnection(ipp_t* request);
    void drop();

    http_t* http_ = nullptr;
};

// One answer of CUPS's queue list, kept so that a discovery pass reads every queue from the same
// list instead of asking CUPS again for each one.
class CupsDestinations {
public:
    // One CUPS-Get-Printers request for the queues' names and the three options: what a discovery
    // pass reads. It lists no lpoptions instances (a pass counts a queue once anyway) and takes the
    // options as the scheduler holds them. An unreachable CUPS gives an empty list.
    static CupsDestinations fetch();
    // The same request on a connection that the caller keeps.
    static CupsDestinations fetch(CupsConnection& connection);
    // The destination list of cupsGetDests, with lpoptions instances.
    static CupsDestinations fetchList();

    // Every destination's name in CUPS's order; in a fetchList answer a queue with instances is
    // listed once for itself and once more for each instance.
    QStringList names() const;
    // The three options of the queue of that name (no instance), empty texts for options it lacks;
    // an empty map for a queue that is not in the list.
    QMap<QString, QString> info(const QString& name) const;

private:
    // The destinations of a CUPS-Get-Printers answer (freed here); none for a null answer.
    static CupsDestinations fromAnswer(ipp_t* answer);

    struct Destination {
        QString name;
        bool isInstance = false;
        QMap<QString, QString> options;
    };
    void add(Destination entry);

    QList<Destination> destinations;
    // The index in destinations of each queue (no instance) by its case-folded name: a pass looks up
    // every queue, and a search through the list for each would grow with the square of their count.
    QHash<QString, int> byName;
};

// The names of the CUPS queues, from one CUPS-Get-Printers request (fetch(): no lpoptions instances).
QStringList getCupsPrinters();
// The option map of one queue, from one CUPS-Get-Printers request (fetch()).
QMap<QString, QString> getCupsPrinterInfo(const QString& name);
// The device URI of one queue (getCupsPrinterInfo); empty when CUPS does not know it.
QString getCupsPrinterOption(const QString& name);
