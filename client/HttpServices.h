#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

class QNetworkAccessManager;
class QNetworkReply;

// Watches one reply and signals when it is still running after its time.
class QReplyTimeout : public QObject {
    Q_OBJECT

public:
    QReplyTimeout(QNetworkReply* reply, int timeoutMs);

signals:
    void timeout();

private slots:
    void onTimeout();
};

// One request to a printer's web service, answered through httpFinished; the object deletes
// itself after the reply has been reported, so make a new one per request. Lives on a thread
// that runs an event loop.
class HttpServices : public QObject {
    Q_OBJECT

public:
    explicit HttpServices(bool https, QObject* parent = nullptr);
    ~HttpServices() override;

    void get(const QUrl& url, const QVariant& tag);
    // timeoutMs < 0: no time-out. A null tag or content type leaves what baseRequest carries.
    void post(const QUrl& url, const QByteArray& body, const QVariant& tag, const QVariant& contentType,
              int timeoutMs, const QNetworkRequest* baseRequest = nullptr);
    void postForm(const QUrl& url, const QStringList& fields, const QVariant& tag, int timeoutMs);
    void uploadJob(const QUrl& url, const QString& jobInfo, const QString& encryption,
                   const QString& fileName, const QByteArray& fileData, const QVariant& tag);
    void postMultipart(const QUrl& url, const QString& fileField, const QString& fileName,
                       const QByteArray& fileData, const QMap<QString, QString>& fields);
    void prepareRequest(QUrl& url, QNetworkRequest& request) const;

    static QString errorText(int code);
    static QSslConfiguration sslConfiguration();
    // Set before requests are made; read without a lock.
    static void setSslConfiguration(const QSslConfiguration& configuration);

    QString jobId() const { return jobId_; }
    void setJobId(const QString& jobId) { jobId_ = jobId; }
    bool isHttps() const { return https_; }
    void setHttps(bool https) { https_ = https; }

signals:
    void httpPreRequest(QNetworkRequest* networkRequest);
    // statusCode: the HTTP status, 0 without an HTTP answer (connection or certificate failure),
    // -2 after the reply time-out.
    void httpFinished(int statusCode, int userType, const QString& reply, const QString& jobId,
                      const QString& ip);

public slots:
    void replyFinished(QNetworkReply* networkReply);
    void handleSslError(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    QNetworkReply* send(QNetworkRequest& request, const QByteArray* body);
    static QString boundary();

    QNetworkAccessManager* manager_;
    QString jobId_;
    bool https_;
};
