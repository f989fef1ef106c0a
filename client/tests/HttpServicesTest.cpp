// HTTP and HTTPS requests against printer-sim's web pages.

#include "HttpServices.h"

#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// These two ports go to the simulator on its command line and into the addresses that page()
// builds, so both sides agree through these constants.
const int kHttpPort = 9310;
const int kHttpsPort = 9311;
// An upper limit, not a delay: the QTRY macros poll and go on as soon as their condition holds.
constexpr int kWaitMs = 20000;
// The simulator's address, one on which all its ports are free.
QString kAddress;

// Listens on each port in turn to see whether it can be had. Each probe is destroyed at the end of
// its turn, which frees the port again for the simulator.
bool portsFree(const QString& address) {
    // Port 9399 is in the list because refusedConnectionReportsStatusZero() needs a port where
    // nothing listens on the chosen address.
    for (int port : {9202, 9201, 9100, kHttpPort, kHttpsPort, 9399}) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress(address), static_cast<quint16>(port))) {
            return false;
        }
    }
    return true;
}

QUrl page(const QString& path, int port = kHttpPort, const QString& scheme = "http") {
    return QUrl(QString("%1://%2:%3%4").arg(scheme, kAddress).arg(port).arg(path));
}

// Keeps the bytes of every request it gets and answers each with an empty 200, so that a test can
// compare a request body byte for byte.
class CapturingServer : public QTcpServer {
public:
    CapturingServer() {
        // Port 0 lets the system pick a free port; url() reads the chosen one back through
        // serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                // The socket is also the context object of the connection, so the lambda is
                // dropped together with the socket.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { take(socket); });
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }
    QByteArray headers;
    QByteArray body;

private:
    // A request may arrive in several pieces, so each readyRead appends to what this socket has
    // sent so far and returns until the request is complete. With the blank line found at offset
    // 100 and a Content-Length of 12, it is complete at 100 + 4 + 12 = 116 bytes.
    void take(QTcpSocket* socket) {
        pending_[socket] += socket->readAll();
        // A reference into the hash: headers and body must be copied out before the entry is
        // removed below.
        const QByteArray& request = pending_[socket];
        const int end = request.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        const QRegularExpressionMatch length =
            QRegularExpression("content-length: *(\\d+)", QRegularExpression::CaseInsensitiveOption)
                .match(QString::fromLatin1(request.left(end)));
        // Without a Content-Length the body counts as empty, and the request is complete at the
        // blank line.
        const int size = length.hasMatch() ? length.captured(1).toInt() : 0;
        if (request.size() < end + 4 + size) {
            return;
        }
        // The two extra bytes keep the line end of the last header, so a test can look for a
        // header with "\r\n" on both sides wherever it stands.
        headers = request.left(end + 2);
        body = request.mid(end + 4, size);
        pending_.remove(socket);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes only after the reply written above has gone out.
        socket->disconnectFromHost();
    }
    QHash<QTcpSocket*, QByteArray> pending_;
};

} // namespace

// One simulator process, started in initTestCase(), serves all the tests. Most tests create an
// HttpServices without a parent and never delete it: the object goes by itself after its report,
// which the tests holding a QPointer check.
class HttpServicesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(output_.isValid());
        for (int host = 1; host < 250 && kAddress.isEmpty(); ++host) {
            const QString candidate = QString("127.0.141.%1").arg(host);
            if (portsFree(candidate)) {
                kAddress = candidate;
            }
        }
        QVERIFY2(!kAddress.isEmpty(), "no loopback address with the simulator's ports free");
        const QString ready = output_.filePath("ready");
        simulator_.setProgram(PRINTER_SIM_PATH);
        simulator_.setArguments({"--address", kAddress, "--output", output_.path(), "--ready-file", ready,
                                 "--web-port", QString::number(kHttpPort), "--web-tls-port",
                                 QString::number(kHttpsPort)});
        simulator_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        simulator_.start();
        QVERIFY(simulator_.waitForStarted());
        // Also ends when the process has stopped, so that a failed start is reported at once and
        // not after the full wait. The next check tells the two outcomes apart.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready) || simulator_.state() == QProcess::NotRunning, kWaitMs);
        QVERIFY2(QFile::exists(ready), "printer-sim did not start");
        // The simulator leaves its certificate in the output folder;
        // httpsWithTheCertificateTrustedAnswers() reads it from there.
        certificate_ = output_.filePath("web-certificate.pem");
        QVERIFY(QFile::exists(certificate_));
    }

    void cleanupTestCase() {
        // Asks the simulator to end first and kills it only if it is still running after ten
        // seconds.
        simulator_.terminate();
        if (!simulator_.waitForFinished(10000)) {
            simulator_.kill();
            simulator_.waitForFinished(5000);
        }
    }

    // Runs after each test. The TLS settings are static, shared by all HttpServices objects, so a
    // certificate trusted in one test would otherwise still be trusted in the next.
    void cleanup() { HttpServices::setSslConfiguration(QSslConfiguration()); }

    void getReportsTheReplyAndGoes() {
        QPointer<HttpServices> http = new HttpServices(false);
        http->setJobId("job-9");
        // The signal's arguments, by position: status, the number given with the request, reply
        // text, job id and host.
        QSignalSpy finished(http.data(), &HttpServices::httpFinished);
        http->get(page("/qmv/printerstatus.php"), 7);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        const QList<QVariant> reply = finished.takeFirst();
        QCOMPARE(reply.at(0).toInt(), 200);
        QCOMPARE(reply.at(1).toInt(), 7);
        QCOMPARE(reply.at(2).toString(), QString("1,0,10000"));
        QCOMPARE(reply.at(3).toString(), QString("job-9"));
        QCOMPARE(reply.at(4).toString(), kAddress);
        QTRY_VERIFY(http.isNull());
    }

    void refusedConnectionReportsStatusZero() {
        QPointer<HttpServices> http = new HttpServices(false);
        QSignalSpy finished(http.data(), &HttpServices::httpFinished);
        // Nobody listens on this port, so there is no HTTP status to report: the signal carries 0
        // and an empty text, but still the request's own number.
        http->get(page("/qmv/printerstatus.php", 9399), 3);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QCOMPARE(finished.at(0).at(1).toInt(), 3);
        QVERIFY(finished.at(0).at(2).toString().isEmpty());
        QTRY_VERIFY(http.isNull());
    }

    void unknownPageReportsItsStatus() {
        auto* http = new HttpServices(false);
        QSignalSpy finished(http, &HttpServices::httpFinished);
        http->get(page("/qmv/nothing.php"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(finished.at(0).at(0).toInt(), 404);
        QCOMPARE(HttpServices::errorText(404), QString("Not Found"));
    }

    void postWithinItsTimeReportsTheReplyUpToAZeroByte() {
        auto* http = new HttpServices(false);
        QSignalSpy finished(http, &HttpServices::httpFinished);
        // The length 12 (6 + 1 + 5) must be given, or the array would end at the zero byte. The
        // page sends the posted bytes back, and the reported text stops after "before".
        http->post(page("/qmv/print.php"), QByteArray("before\0after", 12), 5, "application/octet-stream",
                   10000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(finished.at(0).at(0).toInt(), 200);
        QCOMPARE(finished.at(0).at(1).toInt(), 5);
        QCOMPARE(finished.at(0).at(2).toString(), QString("before"));
    }

    void postWhoseReplyStallsTimesOutOnce_data() {
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("200 ms") << 200;
        QTest::newRow("next turn of the event loop") << 0;
    }
    void postWhoseReplyStallsTimesOutOnce() {
        QFETCH(int, timeoutMs);
        QPointer<HttpServices> http = new HttpServices(false);
        http->setJobId("job-1");
        QSignalSpy finished(http.data(), &HttpServices::httpFinished);
        // This also demands the message: the test fails if the timeout does not log it.
        QTest::ignoreMessage(QtDebugMsg, "operator() timeout");
        // The page holds its reply back for 5000 ms, far beyond either timeout, so the timeout
        // comes first.
        http->post(page("/qmv/print.php?stall=5000"), "data", 9, "text/plain", timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        const QList<QVariant> reply = finished.takeFirst();
        // A timeout has a report of its own: status -2, number 1 and an empty job id, not the 9
        // and "job-1" that were set. Only the host is that of the request.
        QCOMPARE(reply.at(0).toInt(), -2);
        QCOMPARE(reply.at(1).toInt(), 1);
        QCOMPARE(reply.at(2).toString(), QString("timeout"));
        QCOMPARE(reply.at(3).toString(), QString());
        QCOMPARE(reply.at(4).toString(), kAddress);
        // The stalled request is given up with the object, so nothing is reported later.
        QTRY_VERIFY(http.isNull());
    }

    void negativeTimeoutWaitsForTheReply() {
        auto* http = new HttpServices(false);
        QSignalSpy finished(http, &HttpServices::httpFinished);
        // A timeout of -1 sets no limit, so the reply that comes after 300 ms is still reported as
        // a normal 200.
        http->post(page("/qmv/print.php?stall=300"), "late", 2, "text/plain", -1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(finished.at(0).at(0).toInt(), 200);
        QCOMPARE(finished.at(0).at(2).toString(), QString("late"));
    }

    void formFieldsAreJoined_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("body");
        QTest::newRow("two") << QStringList{"a=1", "b=2"} << "a=1&b=2";
        QTest::newRow("one") << QStringList{"a=1"} << "a=1";
    }
    void formFieldsAreJoined() {
        QFETCH(QStringList, fields);
        QFETCH(QString, body);
        auto* http = new HttpServices(false);
        QSignalSpy finished(http, &HttpServices::httpFinished);
        QString contentType;
        // The header is copied out inside the slot, while the request that the pointer refers to
        // is still there.
        connect(http, &HttpServices::httpPreRequest, this, [&contentType](QNetworkRequest* request) {
            contentType = request->header(QNetworkRequest::ContentTypeHeader).toString();
        });
        // The pattern fits any text, but one debug message must come or the test fails.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(".*"));
        http->postForm(page("/qmv/print.php"), fields, 4, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(finished.at(0).at(2).toString(), body);
        QCOMPARE(contentType, QString("application/x-www-form-urlencoded"));
    }

    void multipartFieldsInKeyOrderThenTheFile() {
        auto* http = new HttpServices(false);
        QSignalSpy finished(http, &HttpServices::httpFinished);
        QByteArray contentType;
        QByteArray accept;
        connect(http, &HttpServices::httpPreRequest, this, [&](QNetworkRequest* request) {
            contentType = request->header(QNetworkRequest::ContentTypeHeader).toByteArray();
            accept = request->rawHeader("Accept");
        });
        CapturingServer server;
        // The fields are given as b, a and expected as a, b, so the order is that of the keys and
        // not that of the call.
        http->postMultipart(server.url("/qmv/upload.php"), "firmware", "fw.bin", "BIN",
                            {{"b", "2"}, {"a", "1"}});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(finished.at(0).at(0).toInt(), 200);
        QVERIFY(contentType.startsWith("multipart/form-data; boundary=---------------------------"));
        QCOMPARE(accept, QByteArray("text/html, application/xhtml+xml, */*"));
        // Everything after the first '=' is the boundary. In the body each boundary line has two
        // more dashes in front, and the last one two more behind.
        const QByteArray mark = contentType.mid(contentType.indexOf('=') + 1);
        // This form ends its lines with a bare "\n" and begins with one, unlike uploadJob(), whose
        // lines end with "\r\n". Comparing the raw bytes pins down that difference.
        const QByteArray expected =
            "\n--" + mark + "\nContent-Disposition: form-data; name=\"a\";\n\n1" + "\n--" + mark +
            "\nContent-Disposition: form-data; name=\"b\";\n\n2" + "\n--" + mark +
            "\nContent-Disposition: form-data; name=\"firmware\"; filename=\"fw.bin\"\n" +
            "Content-Type: application/octet-stream\n\nBIN" + "\n--" + mark + "--\n";
        QCOMPARE(server.body, expected);
    }

    void jobUploadWithCrLfLines() {
        auto* http = new HttpServices(false);
        QSignalSpy finished(http, &HttpServices::httpFinished);
        QByteArray contentType;
        connect(
            http, &HttpServices::httpPreRequest, this,
            [&](QNetworkRequest* request) {
                contentType = request->header(QNetworkRequest::ContentTypeHeader).toByteArray();
                // A receiver connected directly may still change the request.
                request->setRawHeader("X-Job", "17");
            },
            Qt::DirectConnection);
        CapturingServer server;
        http->uploadJob(server.url("/qmv/print.php"), "{\"copies\":1}", "sm4", "job.prn", "PRN", 6);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(finished.at(0).at(1).toInt(), 6);
        // Found in what the server received, so the header added in the slot really went out with
        // the request.
        QVERIFY(server.headers.contains("\r\nX-Job: 17\r\n"));
        const QByteArray mark = contentType.mid(contentType.indexOf('=') + 1);
        const QByteArray expected =
            "--" + mark + "\r\nContent-Disposition: form-data; name=\"jobInfo\"\r\n\r\n" +
            "{\"copies\":1}\r\n--" + mark +
            "\r\nContent-Disposition: form-data; name=\"encryption\"\r\n\r\nsm4\r\n--" + mark +
            "\r\nContent-Disposition: form-data; name=\"jobFile\"; filename=\"job.prn\"\r\n" +
            "Content-Type: application/octet-stream\r\n\r\nPRN\r\n--" + mark + "--\r\n";
        QCOMPARE(server.body, expected);
    }

    void httpsWithAnUntrustedCertificateIsRefused() {
        QPointer<HttpServices> http = new HttpServices(true);
        QSignalSpy finished(http.data(), &HttpServices::httpFinished);
        // The dots in "self.signed" accept both a hyphen and a space.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("HTTPS to .* refused: .*self.signed.*"));
        http->get(page("/qmv/printerstatus.php", kHttpsPort), 8);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QCOMPARE(finished.at(0).at(1).toInt(), 8);
        QVERIFY(finished.at(0).at(2).toString().isEmpty());
        QTRY_VERIFY(http.isNull());
    }

    void httpsWithTheCertificateTrustedAnswers() {
        // The same server is reached once its certificate is trusted, so the refusal above was the
        // certificate check; an http address is turned into https.
        QFile pem(certificate_);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Replaces the whole list of authorities, so the simulator's certificate is the only one
        // trusted in this test.
        configuration.setCaCertificates(QSslCertificate::fromData(pem.readAll(), QSsl::Pem));
        HttpServices::setSslConfiguration(configuration);

        auto* http = new HttpServices(true);
        QSignalSpy finished(http, &HttpServices::httpFinished);
        QUrl sent;
        connect(http, &HttpServices::httpPreRequest, this,
                [&sent](QNetworkRequest* request) { sent = request->url(); });
        // The address says http but names the TLS port. The object was made with true, which turns
        // the scheme into https before httpPreRequest is emitted.
        http->get(page("/qmv/printerstatus.php", kHttpsPort, "http"), 8);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWaitMs);
        QCOMPARE(sent.scheme(), QString("https"));
        QCOMPARE(finished.at(0).at(0).toInt(), 200);
        QCOMPARE(finished.at(0).at(2).toString(), QString("1,0,10000"));
    }

    void reasonTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("100") << 100 << "Continue";
        QTest::newRow("203") << 203 << "Non-authoritative Information";
        QTest::newRow("404") << 404 << "Not Found";
        QTest::newRow("414") << 414 << "Request-url Too Long";
        QTest::newRow("505") << 505 << "HTTP Version Not Supported";
        // A code without a text of its own, such as 299 or the timeout status -2, gets the common
        // text.
        QTest::newRow("299") << 299 << "unknown error";
        QTest::newRow("-2") << -2 << "unknown error";
    }
    void reasonTexts() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(HttpServices::errorText(code), text);
    }

private:
    // Declared before the process and so destroyed after it: the folder outlives the simulator
    // that writes into it.
    QTemporaryDir output_;
    QProcess simulator_;
    QString certificate_;
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(HttpServicesTest)
#include "HttpServicesTest.moc"
