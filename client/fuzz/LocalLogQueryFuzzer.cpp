// A log view's query text run on the local print and user log databases, as the log views hand it
// to them: the dispatch by "logType", the time range and keyword, the rows as result text.
#include "FuzzApplication.h"
#include "LocalDatabase.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Removed at exit with the databases in it.
std::unique_ptr<QTemporaryDir> folder;
std::unique_ptr<LocalDatabase> printLog;
std::unique_ptr<LocalDatabase> userLog;

void fillDatabases() {
    const QDateTime day(QDate(2024, 3, 1), QTime(8, 0));
    for (int n = 0; n < 3; ++n) {
        PrintLogRecord job;
        job.job_id = QStringLiteral("J%1").arg(n);
        job.name = QStringLiteral("report %1.pdf").arg(n);
        job.client_ip = QStringLiteral("10.0.0.%1").arg(n + 1);
        job.pages = n + 1;
        job.begin_time = day.addSecs(3600 * n);
        job.end_time = job.begin_time.addSecs(60);
        if (n != 1) {
            job.create_file_time = job.begin_time;
        }
        printLog->addPrintLog(job);

        UserLogRecord operation;
        operation.user_name = n == 0 ? QStringLiteral("secadm") : QStringLiteral("auditadm");
        operation.event_type = QStringLiteral("login");
        operation.event = QStringLiteral("登录");
        operation.oper_time = day.addDays(n);
        userLog->addUserLog(operation, QString());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    QCoreApplication::addLibraryPath(QStringLiteral(QV_SQL_PLUGIN_DIR));
    folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) {
        std::abort();
    }
    // A raw key spares SQLCipher's key derivation, which would take most of every input's time:
    // each operation opens its database anew.
    const QString settings = folder->filePath(QStringLiteral("client.conf"));
    const char text[] =
        "database_password=\"x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'\"\n";
    writeFuzzFile(settings, reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
    qputenv("QV_CLIENT_CONF", QFile::encodeName(settings));
    printLog =
        std::make_unique<LocalDatabase>(folder->filePath(QStringLiteral("printlog.db")), folder->path());
    userLog = std::make_unique<LocalDatabase>(folder->filePath(QStringLiteral("userlog.db")), folder->path());
    fillDatabases();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString query = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (LocalDatabase* database : {printLog.get(), userLog.get()}) {
        QString result;
        const int code = database->queryLogByType(query, result);
        if (code == 0 && QJsonDocument::fromJson(result.toUtf8()).isNull()) {
            std::abort();
        }
    }
    return 0;
}
