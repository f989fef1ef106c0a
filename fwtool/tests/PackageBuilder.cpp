/*
 * Makes firmware packages for tests in two ways. The free functions write the archive byte by
 * byte, from member to header to tar to gzip, so a test can set fields that the tar program would
 * not write. PackageBuilder instead fills a stage folder with signed payloads and a pkginfo file
 * and lets openssl and tar do the work. The fixture shares one builder, and so one key pair,
 * across a suite, and empties the stage before each test.
 */
#include "PackageBuilder.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>

#include <zlib.h>

TarMember paxHeader(const std::vector<std::pair<QByteArray, QByteArray>>& records, char type) {
    QByteArray data;
    for (const auto& [key, value] : records) {
        const QByteArray body = " " + key + "=" + value + "\n";
        // The length counts its own digits.
        int length = body.size() + 1;
        // For path=ab the body has 9 bytes: 10 fails, since two digits and 9 make 11, and 11 then
        // fits. Adding the digits just once would go wrong at such steps.
        while (QByteArray::number(length).size() + body.size() != length) {
            ++length;
        }
        data += QByteArray::number(length) + body;
    }
    return {"PaxHeaders/member", data, type};
}

// Order matters here: raw fields overwrite the regular ones, and the checksum comes last, so a
// header with odd fields still has a matching sum unless checksumForm changes it.
QByteArray tarHeader(const TarMember& member) {
    QByteArray header(512, '\0');
    const auto put = [&header](int at, const QByteArray& text) { header.replace(at, text.size(), text); };
    put(0, member.name.left(100));
    put(100, member.type == '5' ? "0000755" : "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // A size set by the member wins over the real one, so the header can claim more or less than
    // the data that follows.
    const qint64 size = member.size >= 0 ? member.size : member.data.size();
    put(124, member.sizeField.isEmpty() ? QByteArray::number(size, 8).rightJustified(11, '0')
                                        : member.sizeField.left(12));
    put(345, member.prefix.left(155));
    put(136, "14723526400");
    header[156] = member.type;
    // The explicit 8 keeps the bytes after the NUL, and the split literal stops the compiler from
    // reading \000 as one character.
    put(257, QByteArray("ustar\0"
                        "00",
                        8));
    for (const auto& [at, bytes] : member.rawFields) {
        put(at, bytes);
    }
    // The sum counts its own field as eight spaces, so they must be in place before the loop.
    put(148, "        ");
    int sum = 0;
    for (const char c : header) {
        sum += static_cast<unsigned char>(c);
    }
    const QByteArray digits = QByteArray::number(sum, 8).rightJustified(6, '0');
    put(148, member.checksumForm ? member.checksumForm(digits).leftJustified(8, '\0', true)
                                 : digits + QByteArray("\0 ", 2));
    return header;
}

QByteArray plainTar(const std::vector<TarMember>& members, const QByteArray& end) {
    QByteArray tar;
    for (const TarMember& member : members) {
        // Pads by the real data, not the claimed size: 700 bytes get 324 more, and 512 get none
        // thanks to the outer remainder.
        tar += tarHeader(member) + member.data + QByteArray((512 - member.data.size() % 512) % 512, '\0');
    }
    return tar + end;
}

QByteArray gzipMember(const QByteArray& data) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return QByteArray();
    }
    // With room for the worst case, a single deflate call can finish the stream.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

bool writeTarGz(const QString& path, const std::vector<TarMember>& members) {
    return writeTestFile(path, gzipMember(plainTar(members)));
}

bool writeTestFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QString deepMemberName(int length, const QString& leaf) {
    QString name;
    int left = length - leaf.size();
    while (left > 0) {
        int folder = std::min(100, left - 1);
        // Happens with 102 characters left: a folder of 100 and its slash would leave one, enough
        // for a slash but no name. With 99, two remain for "d/".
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

// True only if the program started, ended by itself within 60 seconds and returned 0. No shell is
// involved, so arguments need no quoting.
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

// Each partition is written "name=version", and numbering starts at 1. For "boot=1.2" and "rootfs"
// the count is 2, FW1 gets version 1.2 and FW2 an empty one.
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

// Without members everything in the stage is packed, hidden and special files too. Since tar runs
// inside the stage, a relative path would put the package there.
bool PackageBuilder::pack(const QString& path, const QStringList& members, const QStringList& options) const {
    QStringList names = members;
    if (names.isEmpty()) {
        names =
            QDir(stage()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    QFile::remove(path);
    // The one form a package takes; a later --format among the options replaces it.
    return run(QStringLiteral("tar"),
               QStringList{QStringLiteral("--format=ustar")} + options +
                   QStringList{QStringLiteral("-czPf"), path} + names,
               stage());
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
    // Saved before it is replaced, so that TearDown can restore it and the next test does not
    // inherit this one's folder.
    savedTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmpDir().toUtf8());
}

void PackageTest::TearDown() {
    qputenv("TMPDIR", savedTmp_);
}
