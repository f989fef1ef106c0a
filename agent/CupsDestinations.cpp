/*
 * Takes a snapshot of the CUPS queues and answers lookups by name from it. fetchList fills it
 * through cupsGetDests; fetch sends a smaller IPP request over a CupsConnection, and fromAnswer
 * turns the reply into entries. Both hand their entries to add, which keeps the name index in step
 * with the list. A connection can serve several fetches: send opens it when needed, makes a second
 * attempt when a kept one fails, and gives up on cancel or when time runs out.
 */
#include "CupsDestinations.h"

#include <cups/cups.h>

#include <cstring>
#include <memory>

// These texts serve both as IPP attribute names in the request and as keys of an entry's options,
// so what fromAnswer stores is found under the same constants.
const char* const kDeviceUriOption = "device-uri";
const char* const kMakeAndModelOption = "printer-make-and-model";
const char* const kPrinterLocationOption = "printer-location";

namespace {

// The options a destination entry holds, each present (empty when the queue lacks it).
const char* const kReadOptions[] = {kDeviceUriOption, kMakeAndModelOption, kPrinterLocationOption};

// The list cupsGetDests hands out, freed when it goes.
class DestinationList {
public:
    DestinationList() : count_(cupsGetDests(&list_)) {}
    ~DestinationList() { cupsFreeDests(count_, list_); }
    // A copy would free the same list a second time.
    DestinationList(const DestinationList&) = delete;
    DestinationList& operator=(const DestinationList&) = delete;

    int count() const { return list_ == nullptr ? 0 : count_; }
    const cups_dest_t& at(int i) const { return list_[i]; }

private:
    // Must stay declared before count_: members are initialised in this order, and cupsGetDests,
    // called for count_, writes the pointer here. The other way round, nullptr would overwrite it.
    cups_dest_t* list_ = nullptr;
    int count_ = 0;
};

QString optionText(const cups_dest_t& destination, const char* name) {
    // cupsGetOption gives a null pointer for an option that is absent, which fromUtf8 turns into
    // an empty text.
    return QString::fromUtf8(cupsGetOption(name, destination.num_options, destination.options));
}

} // namespace

CupsDestinations CupsDestinations::fetchList() {
    CupsDestinations snapshot;
    const DestinationList list;
    // No destination and an error: the scheduler was not asked, or did not answer.
    const ipp_status_t status = cupsLastError();
    // Codes up to IPP_STATUS_OK_EVENTS_COMPLETE are successes, and "not found" means there are no
    // queues; both give an empty snapshot that does not count as failed.
    if (list.count() == 0 && status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND) {
        snapshot.failed_ = true;
        return snapshot;
    }
    for (int i = 0; i < list.count(); ++i) {
        const cups_dest_t& destination = list.at(i);
        Destination entry;
        entry.name = QString::fromUtf8(destination.name);
        entry.isInstance = destination.instance != nullptr;
        for (const char* option : kReadOptions) {
            entry.options.insert(QString::fromLatin1(option), optionText(destination, option));
        }
        snapshot.add(std::move(entry));
    }
    return snapshot;
}

namespace {

// The scheduler's own queue list with just the attributes discovery reads: a tenth of the work of
// cupsGetDests, which asks for some thirty attributes of every queue and reads them in small pieces.
ipp_t* newPrintersRequest() {
    static const char* const attributes[] = {"printer-name", kDeviceUriOption, kMakeAndModelOption,
                                             kPrinterLocationOption};
    // The new request belongs to the caller; fetch passes it on to send, which deletes it.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof(attributes) / sizeof(attributes[0])), nullptr, attributes);
    return request;
}

// An answer read whole into memory, handed to the IPP parser piece by piece.
struct AnswerBytes {
    QByteArray bytes;
    int position = 0;
};

ssize_t readAnswer(void* context, ipp_uchar_t* buffer, size_t length) {
    auto& answer = *static_cast<AnswerBytes*>(context);
    // Hands out at most what is left: with 10 bytes remaining, two requests for 8 give 8 and then
    // 2. The parser treats such a short read as an error, so a truncated answer is not taken for a
    // whole one.
    const int count =
        static_cast<int>(qMin<size_t>(length, static_cast<size_t>(answer.bytes.size() - answer.position)));
    std::memcpy(buffer, answer.bytes.constData() + answer.position, static_cast<size_t>(count));
    answer.position += count;
    return count;
}

} // namespace

CupsConnection::CupsConnection(int requestTimeoutMs) : requestTimeoutMs_(requestTimeoutMs) {}

CupsConnection::~CupsConnection() {
    drop();
}

void CupsConnection::drop() {
    if (http_ != nullptr) {
        httpClose(http_);
        // Setting the pointer to null makes a second drop harmless and tells send to connect anew.
        http_ = nullptr;
    }
}

void CupsConnection::cancel() {
    // This just raises the flag; a request under way ends when libcups or keepWaiting next looks
    // at it.
    cancel_ = 1;
}

// libcups calls this when a wait on the connection runs out: 1 waits on, 0 gives up. Time is
// counted from requestStart_, which send sets once, so the limit spans both attempts together and
// not each wait.
int CupsConnection::keepWaiting(http_t*, void* self) {
    auto& connection = *static_cast<CupsConnection*>(self);
    if (connection.cancelled()) {
        return 0;
    }
    if (std::chrono::steady_clock::now() - connection.requestStart_ >=
        std::chrono::milliseconds(connection.requestTimeoutMs_)) {
        connection.timedOut_ = true;
        return 0;
    }
    return 1;
}

bool CupsConnection::connect() {
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
                  "libcups reads the cancel flag as an int");
    // libcups watches the flag through this pointer while it connects, a phase in which
    // keepWaiting is not yet installed.
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, requestTimeoutMs_,
                         reinterpret_cast<int*>(&cancel_));
    if (http_ == nullptr) {
        return false;
    }
    // Every wait on the scheduler asks keepWaiting a few times a second.
    httpSetTimeout(http_, 0.1, &CupsConnection::keepWaiting, this);
    return true;
}

ipp_t* CupsConnection::send(ipp_t* request) {
    // The request is deleted on every way out, while a returned response belongs to the caller.
    const std::unique_ptr<ipp_t, decltype(&ippDelete)> owned(request, &ippDelete);
    requestStart_ = std::chrono::steady_clock::now();
    timedOut_ = false;
    // Only a connection left from an earlier request earns a second attempt, as the scheduler may
    // have closed it in the meantime. In that case the first pass fails, kept turns false and the
    // second pass connects anew; a failure there is final.
    bool kept = http_ != nullptr;
    for (;;) {
        if (cancelled() || (http_ == nullptr && !connect())) {
            drop();
            return nullptr;
        }
        // Writing a request moves its state on, so it is set back for the second attempt to send
        // it from the start.
        ippSetState(request, IPP_STATE_IDLE);
        if (ipp_t* response = answerOnConnection(request)) {
            return response;
        }
        drop();
        // A scheduler that does not answer is not waited for twice.
        if (!kept || timedOut_ || cancelled()) {
            return nullptr;
        }
        kept = false;
    }
}

ipp_t* CupsConnection::answerOnConnection(ipp_t* request) {
    const http_status_t sent = cupsSendRequest(http_, request, "/", ippLength(request));
    if (sent != HTTP_STATUS_CONTINUE && sent != HTTP_STATUS_OK) {
        return nullptr;
    }
    // The answer's status line may have come in already, with or after a "100 Continue".
    http_status_t status = sent;
    while (status == HTTP_STATUS_CONTINUE) {
        status = httpUpdate(http_);
    }
    if (status != HTTP_STATUS_OK) {
        // HTTP_STATUS_ERROR means the connection itself failed and has no body to clear; for other
        // codes the rest of the answer is discarded.
        if (status != HTTP_STATUS_ERROR) {
            httpFlush(http_);
        }
        return nullptr;
    }
    // ippRead would take the answer off the connection a few bytes per system call.
    AnswerBytes answer;
    char block[32768];
    ssize_t count = 0;
    while ((count = httpRead2(http_, block, sizeof(block))) > 0) {
        answer.bytes.append(block, static_cast<int>(count));
    }
    // A negative count is a failed or abandoned read, so the part received so far is thrown away
    // and not parsed.
    if (count < 0) {
        return nullptr;
    }
    ipp_t* response = ippNew();
    ipp_state_t state = IPP_STATE_IDLE;
    // ippReadIO may return between the header and the attributes, so it is called until the
    // message is complete or broken.
    do {
        state = ippReadIO(&answer, readAnswer, 1, nullptr, response);
    } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
    if (state == IPP_STATE_ERROR) {
        ippDelete(response);
        return nullptr;
    }
    return response;
}

CupsDestinations CupsDestinations::fetch() {
    CupsConnection connection;
    return fetch(connection);
}

CupsDestinations CupsDestinations::fetch(CupsConnection& connection) {
    return fromAnswer(connection.send(newPrintersRequest()));
}

CupsDestinations CupsDestinations::fromAnswer(ipp_t* answer) {
    const std::unique_ptr<ipp_t, decltype(&ippDelete)> response(answer, &ippDelete);
    CupsDestinations snapshot;
    // A null answer from send is treated as an internal error and so ends up as a failed snapshot,
    // not as an empty one.
    const ipp_status_t status = response ? ippGetStatusCode(response.get()) : IPP_STATUS_ERROR_INTERNAL;
    // The scheduler answers "not found" when it holds no queue at all.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        return snapshot;
    }
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        snapshot.failed_ = true;
        return snapshot;
    }
    Destination entry;
    // Closes the entry being collected: options the queue did not send are added as empty texts,
    // so the same keys are present as after fetchList. An entry without a name is dropped, and
    // collection starts afresh.
    const auto finish = [&] {
        if (!entry.name.isEmpty()) {
            for (const char* option : kReadOptions) {
                const QString key = QString::fromLatin1(option);
                if (!entry.options.contains(key)) {
                    entry.options.insert(key, QString());
                }
            }
            snapshot.add(std::move(entry));
        }
        entry = Destination();
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute != nullptr;
         attribute = ippNextAttribute(response.get())) {
        const char* name = ippGetName(attribute);
        if (name == nullptr) {
            // A separator: the next queue's attributes follow.
            finish();
            continue;
        }
        // Attributes outside the printer group, such as the answer's character set, say nothing
        // about a queue.
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
            continue;
        }
        // An attribute whose value is not text gives a null pointer and so an empty string.
        const QString value = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        if (std::strcmp(name, "printer-name") == 0) {
            entry.name = value;
        } else {
            entry.options.insert(QString::fromLatin1(name), value);
        }
    }
    // No separator follows the last queue. With queues A and B, the separator between them adds A
    // and this call adds B.
    finish();
    return snapshot;
}

QStringList CupsDestinations::names() const {
    QStringList result;
    for (const Destination& destination : destinations) {
        result << destination.name;
    }
    return result;
}

void CupsDestinations::add(Destination entry) {
    // As cupsGetDest with no instance: queue names compare without regard to case, the first wins.
    if (!entry.isInstance) {
        const QString key = entry.name.toCaseFolded();
        if (!byName.contains(key)) {
            // The size before the append is the index the entry is about to get, so this has to
            // come first. Instances and later duplicates stay in the list, and names() shows them,
            // but they are not indexed.
            byName.insert(key, destinations.size());
        }
    }
    destinations.append(std::move(entry));
}

QMap<QString, QString> CupsDestinations::info(const QString& name) const {
    // Folded in the same way as in add, so "OFFICE" finds a queue called "Office"; an unknown name
    // gives an empty map.
    const auto found = byName.constFind(name.toCaseFolded());
    return found == byName.constEnd() ? QMap<QString, QString>() : destinations.at(found.value()).options;
}

// Asks the scheduler anew on each call, as do the two functions below. A failed fetch looks the
// same here as having no queues, so a caller that must tell them apart or look up several names
// should hold a snapshot.
QStringList getCupsPrinters() {
    return CupsDestinations::fetch().names();
}

QMap<QString, QString> getCupsPrinterInfo(const QString& name) {
    return CupsDestinations::fetch().info(name);
}

QString getCupsPrinterOption(const QString& name) {
    // Empty when the queue is unknown, when it has no device URI and when the fetch failed.
    return getCupsPrinterInfo(name).value(QString::fromLatin1(kDeviceUriOption));
}
