#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

// Firmware packages made with the real tar and openssl programs, signed with a key pair made here.
class PackageBuilder {
public:
    PackageBuilder();

    bool isValid() const { return valid_; }
    QString publicKey() const { return keys_.filePath(QStringLiteral("server_key.public")); }
    QString privateKey() const { return keys_.filePath(QStringLiteral("private.pem")); }
    QString folder() const { return keys_.path(); }
    // Where the members are put together; emptied by clear().
    QString stage() const { return keys_.filePath(QStringLiteral("stage")); }
    void clear();

    // "<name>.cry" with these bytes and "<name>.sign", its signature.
    bool addSignedPayload(const QString& name, const QByteArray& data);
    // The info file "pkginfo" of a package for this model and platform with these partitions
    // (name=version, in order) and this whole-package version.
    void addInfo(const QString& model, const QString& platform, const QStringList& partitions,
                 const QString& version = QStringLiteral("firmware:2.9.2:20240301"));
    // The stage's members (or those named, relative to the stage) as a gzip ustar archive at path,
    // made with these further tar options.
    bool pack(const QString& path, const QStringList& members = {}, const QStringList& options = {}) const;

    static bool run(const QString& program, const QStringList& arguments, const QString& folder = QString());

private:
    QTemporaryDir keys_;
    bool valid_ = false;
};

// One member of a tar archive written by hand, as no tar program would write it.
struct TarMember {
    TarMember(QByteArray memberName, QByteArray memberData, char memberType = '0', qint64 sizeInHeader = -1)
        : name(std::move(memberName)), data(std::move(memberData)), type(memberType), size(sizeInHeader) {}

    QByteArray name;
    QByteArray data;
    char type = '0';
    // The header's size field when it is not the data's size.
    qint64 size = -1;
    // The ustar name prefix, which readers put before the name with a "/".
    QByteArray prefix;
    // The size field's 12 bytes as they stand, when given.
    QByteArray sizeField;
    // Bytes put into the header at an offset as they stand, before its checksum is counted.
    std::vector<std::pair<int, QByteArray>> rawFields;
    // The checksum field's 8 bytes made from the sum's six octal digits, when given; else the digits,
    // a zero byte and a blank, as tar writes it.
    std::function<QByteArray(const QByteArray& digits)> checksumForm;
};
// A pax extended header ('x') of these records, for the member after it.
TarMember paxHeader(const std::vector<std::pair<QByteArray, QByteArray>>& records, char type = 'x');
// The member's ustar header block.
QByteArray tarHeader(const TarMember& member);
// The members as ustar headers, each followed by its data and padding, then this end of the archive.
QByteArray plainTar(const std::vector<TarMember>& members, const QByteArray& end = QByteArray(1024, '\0'));
// One gzip member holding data.
QByteArray gzipMember(const QByteArray& data);
// The members as ustar headers, each followed by its data, and the end of the archive, gzip-compressed.
bool writeTarGz(const QString& path, const std::vector<TarMember>& members);

bool writeTestFile(const QString& path, const QByteArray& data);
// A member name of exactly length characters ending in leaf, in folders of 100 characters.
QString deepMemberName(int length, const QString& leaf);
QByteArray readTestFile(const QString& path);

// A fixture whose tests share one builder (RSA key generation is the slow part) and run with a
// temporary folder of their own, so that no check leaves anything in the real one.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    QString tmpDir() const { return work_.filePath(QStringLiteral("tmp")); }

    static PackageBuilder* builder_;
    QTemporaryDir work_;

private:
    QByteArray savedTmp_;
};
