#include "PackageBuilder.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>

bool writeTestFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QString deepMemberName(int length, const QString& leaf) {
    QString name;
    int left = length - leaf.size();
    while (left > 0) {
        int folder = std::min(100, left - 1);
        if (left - (folder + 1) == 1) {
            --folder;
        }
        name += QString(folder, QLatin1Char('d')) + QLatin1Char('/');
        left -= folder + 1;
    }
    return name + leaf;
}

QByteArray readTestFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

bool PackageBuilder::run(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    if (!folder.isEmpty()) {
        process.setWorkingDirectory(folder);
    }
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

PackageBuilder::PackageBuilder() {
    valid_ =
        keys_.isValid() &&
        run(QStringLiteral("openssl"),
            {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
             QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048"), QStringLiteral("-out"),
             privateKey()}) &&
        run(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-in"), privateKey(),
                                        QStringLiteral("-pubout"), QStringLiteral("-out"), publicKey()}) &&
        QDir().mkpath(stage());
}

void PackageBuilder::clear() {
    QDir(stage()).removeRecursively();
    QDir().mkpath(stage());
}

bool PackageBuilder::addSignedPayload(const QString& name, const QByteArray& data) {
    const QString payload = stage() + QLatin1Char('/') + name + QStringLiteral(".cry");
    return writeTestFile(payload, data) &&
           run(QStringLiteral("openssl"),
               {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), privateKey(),
                QStringLiteral("-out"), stage() + QLatin1Char('/') + name + QStringLiteral(".sign"),
                payload});
}

void PackageBuilder::addInfo(const QString& model, const QString& platform, const QStringList& partitions,
                             const QString& version) {
    QString text = QStringLiteral("FW__COUNT=%1\nFW__VERSION=\"%2\"\n").arg(partitions.size()).arg(version);
    for (int k = 0; k < partitions.size(); ++k) {
        const QStringList parts = partitions.at(k).split(QLatin1Char('='));
        text +=
            QStringLiteral("FW%1__NAME=%2\nFW%1__VERSION=%3\n").arg(k + 1).arg(parts.at(0), parts.value(1));
    }
    text += QStringLiteral("DEVICE__MODEL=%1\nDEVICE__PLATFORM=%2\n").arg(model, platform);
    writeTestFile(stage() + QStringLiteral("/pkginfo"), text.toUtf8());
}

bool PackageBuilder::pack(const QString& path, const QStringList& members, const QStringList& options) const {
    QStringList names = members;
    if (names.isEmpty()) {
        names =
            QDir(stage()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QFile::remove(path);
    return run(QStringLiteral("tar"), options + QStringList{QStringLiteral("-czPf"), path} + names, stage());
}

PackageBuilder* PackageTest::builder_ = nullptr;

void PackageTest::SetUpTestSuite() {
    builder_ = new PackageBuilder;
    ASSERT_TRUE(builder_->isValid());
}

void PackageTest::TearDownTestSuite() {
    delete builder_;
    builder_ = nullptr;
}

void PackageTest::SetUp() {
    ASSERT_TRUE(work_.isValid());
    QDir().mkpath(tmpDir());
    builder_->clear();
    savedTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmpDir().toUtf8());
}

void PackageTest::TearDown() {
    qputenv("TMPDIR", savedTmp_);
}
