/*
 * Sends one GET or POST to a web service and reports the outcome through a signal. The form and
 * multipart methods only build a body and go through post(); get() and post() both let
 * prepareRequest() set the address and TLS settings and send() start the request. The end comes
 * either from replyFinished() or from the time-out handler in post(). Both schedule this object
 * for deletion, so it must be made with new. The TLS settings are shared by all objects in the
 * process.
 */
#include "HttpServices.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <cstdlib>

namespace {

// Built on first use and handed out by reference, so that setSslConfiguration() assigns to the
// same copy that prepareRequest() reads.
QSslConfiguration& processSslConfiguration() {
    static QSslConfiguration configuration;
    return configuration;
}

struct Reason {
    const char* code;
    const char* text;
};

// The macro only marks the texts for the translation tools; the lookup is the tr() in errorText().
// The context must stay HttpServices, the class name under which tr() searches.
const Reason kReasons[] = {
    {"100", QT_TRANSLATE_NOOP("HttpServices", "Continue")},
    {"101", QT_TRANSLATE_NOOP("HttpServices", "Switching Protocols")},
    {"200", QT_TRANSLATE_NOOP("HttpServices", "OK")},
    {"201", QT_TRANSLATE_NOOP("HttpServices", "Created")},
    {"202", QT_TRANSLATE_NOOP("HttpServices", "Accepted")},
    {"203", QT_TRANSLATE_NOOP("HttpServices", "Non-authoritative Information")},
    {"204", QT_TRANSLATE_NOOP("HttpServices", "No Content")},
    {"205", QT_TRANSLATE_NOOP("HttpServices", "Reset Content")},
    {"206", QT_TRANSLATE_NOOP("HttpServices", "Partial Content")},
    {"300", QT_TRANSLATE_NOOP("HttpServices", "Multiple Choices")},
    {"301", QT_TRANSLATE_NOOP("HttpServices", "Moved Permanently")},
    {"302", QT_TRANSLATE_NOOP("HttpServices", "Found")},
    {"303", QT_TRANSLATE_NOOP("HttpServices", "See Other")},
    {"304", QT_TRANSLATE_NOOP("HttpServices", "Not Modified")},
    {"305", QT_TRANSLATE_NOOP("HttpServices", "Use Proxy")},
    {"306", QT_TRANSLATE_NOOP("HttpServices", "Unused")},
    {"307", QT_TRANSLATE_NOOP("HttpServices", "Temporary Redirect")},
    {"400", QT_TRANSLATE_NOOP("HttpServices", "Bad Request")},
    {"401", QT_TRANSLATE_NOOP("HttpServices", "Unauthorized")},
    {"402", QT_TRANSLATE_NOOP("HttpServices", "Payment Required")},
    {"403", QT_TRANSLATE_NOOP("HttpServices", "Forbidden")},
    {"404", QT_TRANSLATE_NOOP("HttpServices", "Not Found")},
    {"405", QT_TRANSLATE_NOOP("HttpServices", "Method Not Allowed")},
    {"406", QT_TRANSLATE_NOOP("HttpServices", "Not Acceptable")},
    {"407", QT_TRANSLATE_NOOP("HttpServices", "Proxy Authentication Required")},
    {"408", QT_TRANSLATE_NOOP("HttpServices", "Request Timeout")},
    {"409", QT_TRANSLATE_NOOP("HttpServices", "Conflict")},
    {"410", QT_TRANSLATE_NOOP("HttpServices", "Gone")},
    {"411", QT_TRANSLATE_NOOP("HttpServices", "Length Required")},
    {"412", QT_TRANSLATE_NOOP("HttpServices", "Precondition Failed")},
    {"413", QT_TRANSLATE_NOOP("HttpServices", "Request Entity Too Large")},
    {"414", QT_TRANSLATE_NOOP("HttpServices", "Request-url Too Long")},
    {"415", QT_TRANSLATE_NOOP("HttpServices", "Unsupported Media Type")},
    {"416", QT_TRANSLATE_NOOP("HttpServices", "Requested Range Not Satisfiable")},
    {"417", QT_TRANSLATE_NOOP("HttpServices", "Expectation Failed")},
    {"500", QT_TRANSLATE_NOOP("HttpServices", "Internal Server Error")},
    {"501", QT_TRANSLATE_NOOP("HttpServices", "Not Implemented")},
    {"502", QT_TRANSLATE_NOOP("HttpServices", "Bad Gateway")},
    {"503", QT_TRANSLATE_NOOP("HttpServices", "Service Unavailable")},
    {"504", QT_TRANSLATE_NOOP("HttpServices", "Gateway Timeout")},
    {"505", QT_TRANSLATE_NOOP("HttpServices", "HTTP Version Not Supported")},
};

const QByteArray kCrLf("\r\n");
const QByteArray kLf("\n");

// Leaves the line end to the callers, because uploadJob() ends lines with CR LF and
// postMultipart() with LF, and both add a file name to the line for the file part.
QByteArray formDataLine(const QString& name) {
    return "Content-Disposition: form-data; name=\"" + name.toUtf8() + '"';
}

} // namespace

// As the reply's child, the watcher goes when the reply is deleted, and its pending timer with it.
// A null reply or one already finished starts no timer, so timeout() is then never emitted.
QReplyTimeout::QReplyTimeout(QNetworkReply* reply, int timeoutMs) : QObject(reply) {
    if (reply != nullptr && reply->isRunning()) {
        QTimer::singleShot(timeoutMs, this, &QReplyTimeout::onTimeout);
    }
}

// A finished reply can still be waiting for its deletion when the time is up, hence the second
// look at isRunning().
void QReplyTimeout::onTimeout() {
    auto* reply = qobject_cast<QNetworkReply*>(parent());
    if (reply != nullptr && reply->isRunning()) {
        emit timeout();
    }
}

HttpServices::HttpServices(bool https, QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)), https_(https) {}

HttpServices::~HttpServices() {
    delete manager_;
}

QSslConfiguration HttpServices::sslConfiguration() {
    return processSslConfiguration();
}

void HttpServices::setSslConfiguration(const QSslConfiguration& configuration) {
    processSslConfiguration() = configuration;
}

// With https_ set, the scheme of the caller's url is replaced whatever it was, and the TLS
// settings are copied in, so a later setSslConfiguration() does not reach this request. Other
// headers and attributes already on the request stay.
void HttpServices::prepareRequest(QUrl& url, QNetworkRequest& request) const {
    if (https_) {
        url.setScheme(QStringLiteral("https"));
        request.setSslConfiguration(processSslConfiguration());
    }
    request.setUrl(url);
}

QNetworkReply* HttpServices::send(QNetworkRequest& request, const QByteArray* body) {
    // Emitted before the manager gets the request, so a directly connected slot can still change
    // it through the pointer.
    emit httpPreRequest(&request);
    QNetworkReply* reply = body ? manager_->post(request, *body) : manager_->get(request);
    // One request per object: a second request must not report the first reply twice.
    connect(manager_, &QNetworkAccessManager::finished, this, &HttpServices::replyFinished,
            Qt::UniqueConnection);
    connect(manager_, &QNetworkAccessManager::sslErrors, this, &HttpServices::handleSslError,
            Qt::UniqueConnection);
    return reply;
}

void HttpServices::get(const QUrl& url, const QVariant& tag) {
    QUrl target = url;
    QNetworkRequest request;
    prepareRequest(target, request);
    request.setAttribute(QNetworkRequest::User, tag);
    send(request, nullptr);
}

void HttpServices::post(const QUrl& url, const QByteArray& body, const QVariant& tag,
                        const QVariant& contentType, int timeoutMs, const QNetworkRequest* baseRequest) {
    QUrl target = url;
    QNetworkRequest request = baseRequest ? *baseRequest : QNetworkRequest();
    prepareRequest(target, request);
    if (!tag.isNull()) {
        request.setAttribute(QNetworkRequest::User, tag);
    }
    if (!contentType.isNull()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    }
    QNetworkReply* reply = send(request, &body);
    if (timeoutMs < 0) {
        return;
    }
    auto* watcher = new QReplyTimeout(reply, timeoutMs);
    const QString host = target.host();
    // With the watcher as context, the lambda is dropped together with the reply and cannot run on
    // a deleted one.
    connect(
        watcher, &QReplyTimeout::timeout, watcher,
        [this, host, reply]() {
            qDebug() << "operator()"
                     << "timeout";
            // The abort() below makes the manager emit finished(); if still connected,
            // replyFinished() would report the same request a second time.
            disconnect(manager_, &QNetworkAccessManager::finished, this, &HttpServices::replyFinished);
            // userType is a fixed 1 here, whatever tag the request carried, and the job id is left
            // empty.
            emit httpFinished(-2, 1, QStringLiteral("timeout"), QString(), host);
            // Reported once; the connection and this object are not needed any more.
            reply->abort();
            reply->deleteLater();
            deleteLater();
        },
        Qt::DirectConnection);
}

void HttpServices::postForm(const QUrl& url, const QStringList& fields, const QVariant& tag, int timeoutMs) {
    const QByteArray body = fields.join(QLatin1Char('&')).toUtf8();
    qDebug() << body;
    post(url, body, tag, QStringLiteral("application/x-www-form-urlencoded"), timeoutMs, nullptr);
}

// The numbers are joined in reverse order of drawing: draws of 1, 22 and 333 give 27 dashes
// followed by "333221".
QString HttpServices::boundary() {
    const int first = std::rand();
    const int second = std::rand();
    const int third = std::rand();
    return QString(27, QLatin1Char('-')) + QString::number(third) + QString::number(second) +
           QString::number(first);
}

// Tag and content type travel in the base request, so post() gets nulls, which leave them alone,
// and -1 for no time-out. Each boundary in the body is the header's mark with two dashes in front,
// and the last has two more behind. An empty line parts a field's headers from its value.
void HttpServices::uploadJob(const QUrl& url, const QString& jobInfo, const QString& encryption,
                             const QString& fileName, const QByteArray& fileData, const QVariant& tag) {
    const QByteArray mark = boundary().toUtf8();
    QNetworkRequest request;
    request.setAttribute(QNetworkRequest::User, tag);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=") + mark);

    QByteArray body;
    body += "--" + mark + kCrLf;
    body += formDataLine(QStringLiteral("jobInfo")) + kCrLf + kCrLf + jobInfo.toUtf8();
    body += kCrLf + "--" + mark + kCrLf;
    body += formDataLine(QStringLiteral("encryption")) + kCrLf + kCrLf + encryption.toUtf8();
    body += kCrLf + "--" + mark + kCrLf;
    body += formDataLine(QStringLiteral("jobFile")) + "; filename=\"" + fileName.toUtf8() + '"' + kCrLf;
    body += "Content-Type: application/octet-stream" + kCrLf + kCrLf + fileData;
    body += kCrLf + "--" + mark + "--" + kCrLf;
    post(url, body, QVariant(), QVariant(), -1, &request);
}

// Unlike uploadJob(), this ends lines with a bare LF, puts a line end before the first boundary
// and a semicolon after a field's name, and sets a time-out of 30000 ms. The map yields the fields
// sorted by key; the file comes last.
void HttpServices::postMultipart(const QUrl& url, const QString& fileField, const QString& fileName,
                                 const QByteArray& fileData, const QMap<QString, QString>& fields) {
    const QByteArray mark = boundary().toUtf8();
    QNetworkRequest request;
    request.setRawHeader("Accept", "text/html, application/xhtml+xml, */*");
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=") + mark);

    QByteArray body;
    for (auto field = fields.cbegin(); field != fields.cend(); ++field) {
        body += kLf + "--" + mark + kLf;
        body += formDataLine(field.key()) + ';' + kLf + kLf + field.value().toUtf8();
    }
    body += kLf + "--" + mark + kLf;
    body += formDataLine(fileField) + "; filename=\"" + fileName.toUtf8() + '"' + kLf;
    body += "Content-Type: application/octet-stream" + kLf + kLf + fileData;
    body += kLf + "--" + mark + "--" + kLf;
    post(url, body, QVariant(), QVariant(), 30000, &request);
}

void HttpServices::replyFinished(QNetworkReply* networkReply) {
    // Without an HTTP answer the attribute is missing and reads as 0. A tag that is missing or no
    // number likewise gives a userType of 0.
    const int statusCode = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int userType = networkReply->request().attribute(QNetworkRequest::User).toInt();
    // An aborted reply (a refused certificate) is closed and has nothing to read.
    const QByteArray bytes = networkReply->isReadable() ? networkReply->readAll() : QByteArray();
    // The text ends at the first zero byte: of the bytes a, b, 0, c only "ab" is reported.
    const int end = bytes.indexOf('\0');
    const QString text = bytes.isEmpty() ? QString() : QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
    networkReply->deleteLater();
    const QString ip = networkReply->url().host();
    emit httpFinished(statusCode, userType, text, jobId_, ip);
    deleteLater();
}

void HttpServices::handleSslError(QNetworkReply* reply, const QList<QSslError>& errors) {
    // The printer's certificate is checked like any other: a failed check ends the request, which
    // then reports status 0.
    for (const QSslError& error : errors) {
        qWarning() << "HTTPS to" << reply->url().host() << "refused:" << error.errorString();
    }
    reply->abort();
}

// The code 404 becomes the text "404" and is compared with the table entry by entry. Values
// outside the table, such as the 0 and -2 that httpFinished() can carry, give "unknown error".
QString HttpServices::errorText(int code) {
    const QByteArray key = QByteArray::number(code);
    for (const Reason& reason : kReasons) {
        if (key == reason.code) {
            return tr(reason.text);
        }
    }
    return tr("unknown error");
}
