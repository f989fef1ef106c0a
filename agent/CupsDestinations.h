#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>

// The CUPS options of a queue that discovery reads.
extern const char* const kDeviceUriOption;       // "device-uri"
extern const char* const kMakeAndModelOption;    // "printer-make-and-model"
extern const char* const kPrinterLocationOption; // "printer-location"

typedef struct _http_s http_t;
typedef struct _ipp_s ipp_t;

// A connection to the scheduler that a discovery object keeps from one pass to the next. Every
// request on it is bounded: it fails after its time-out, or at once when cancel() is called.
class CupsConnection {
public:
    static constexpr int kRequestTimeoutMs = 10000;

    explicit CupsConnection(int requestTimeoutMs = kRequestTimeoutMs);
    ~CupsConnection();
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    // Sends the request (and frees it) and returns the answer, null when no whole answer came in
    // time (the scheduler cannot be reached, does not answer or the request was cancelled). When the
    // kept connection fails at once (a scheduler that restarted closed it), the request goes once
    // more on a new connection.
    ipp_t* send(ipp_t* request);
    // From any thread: the request under way, and every later one, fails at once.
    void cancel();
    bool cancelled() const { return cancel_.load() != 0; }

private:
    // The answer on the kept connection; null when anything but a whole, successful one came.
    ipp_t* answerOnConnection(ipp_t* request);
    bool connect();
    void drop();
    // libcups asks this whenever a wait on the scheduler has gone a while: 1 waits on.
    static int keepWaiting(http_t* http, void* self);

    http_t* http_ = nullptr;
    const int requestTimeoutMs_;
    std::chrono::steady_clock::time_point requestStart_;
    bool timedOut_ = false;
    // Read by libcups's connect as a plain int.
    std::atomic<int> cancel_{0};
};

// One answer of CUPS's queue list, kept so that a discovery pass reads every queue from the same
// list instead of asking CUPS again for each one.
class CupsDestinations {
public:
    // One CUPS-Get-Printers request for the queues' names and the three options: what a discovery
    // pass reads. It lists no lpoptions instances (a pass counts a queue once anyway) and takes the
    // options as the scheduler holds them. A request that got no answer, or an error, gives a failed
    // list (failed()), never an empty one.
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
    // The scheduler gave no list: the queues it holds are unknown, not gone.
    bool failed() const { return failed_; }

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
    bool failed_ = false;
};

// The names of the CUPS queues, from one CUPS-Get-Printers request (fetch(): no lpoptions instances).
QStringList getCupsPrinters();
// The option map of one queue, from one CUPS-Get-Printers request (fetch()).
QMap<QString, QString> getCupsPrinterInfo(const QString& name);
// The device URI of one queue (getCupsPrinterInfo); empty when CUPS does not know it.
QString getCupsPrinterOption(const QString& name);
