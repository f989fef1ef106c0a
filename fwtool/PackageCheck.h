#pragma once

#include "DeviceVersionInfo.h"
#include "PackageMembers.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// A folder of our own in the temporary folder, made by mkdtemp (mode 0700) and removed with
// everything in it when the object goes. Removing it never touches anything outside it.
class PrivateFolder {
public:
    explicit PrivateFolder(const QString& prefix = QStringLiteral("printtooltemp"));
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    QString path() const { return path_; }

private:
    QString path_;
};

// A package as it was checked: a private, read-only copy of the chosen file. The upload sends this
// copy, so the printer gets exactly the bytes whose signatures were verified.
class CheckedPackage {
public:
    CheckedPackage(std::unique_ptr<PrivateFolder> folder, QString originalPath, QString copyPath);

    // The file the user chose.
    QString originalPath() const { return originalPath_; }
    // The checked copy, under the same file name.
    QString path() const { return copyPath_; }

private:
    std::unique_ptr<PrivateFolder> folder_;
    QString originalPath_;
    QString copyPath_;
};

// Why a check ended with 8.
enum class UnpackFailure {
    None,
    // The package could not be copied or unpacked: no archive, a damaged one (a gzip member that
    // fails its CRC or length or is cut short, a tar header that fails its checksum), a full disk.
    Failed,
    // The package was refused as unsafe, not of the accepted form or over a limit of config.ini: data
    // after the gzip member or after the end of the tar, a header that is no plain ustar header (pax
    // and GNU records, base-256 numbers), a member that is no regular file or folder, a folder with
    // data, a member that lands outside the unpack folder or fits no path inside it, too many members
    // or bytes, a repeated name or one that is no UTF-8, an unpacked entry that cannot be read,
    // stat-ed or removed, an info file over its bounds or that counts more partitions than it holds.
    Refused,
};

// What verifyPackage gives when the user stopped it: the same as the progress dialog's end status.
constexpr int kPackageCheckStopped = -5;

// 0 good; 1 no path, or no regular file that can be read; 8 the package could not be unpacked or
// was refused (why says which); 12 the public key file is missing or no regular file; 9 a payload
// without its signature (or the reverse), none at all, or a signature that does not verify. On 0,
// info holds the info file's entries and, when checked is given, it receives the checked copy to
// upload. Nothing of the check is left in the temporary folder but that copy. A stop ends the tar or
// openssl program that runs and gives kPackageCheckStopped.
int verifyPackage(const QString& path, DeviceVersionInfo& info,
                  std::shared_ptr<const CheckedPackage>* checked = nullptr, UnpackFailure* why = nullptr,
                  const StopRequest* stop = nullptr);

// Unpacks the gzip tar archive into folder (which must exist): 0 or 8. The archive is decompressed
// once, into a private folder of its own, and only a package of the one accepted form goes on: one
// gzip member and nothing after it, holding a ustar archive of regular files and folders only. The
// member list of that plain tar is checked against the limits of config.ini before the tar program
// unpacks the same plain tar; every member must stay inside the folder, and tar is ended when what it
// writes passes the limits.
int extractPackage(const QString& path, const QString& folder, UnpackFailure* why = nullptr,
                   const StopRequest* stop = nullptr);

// Pairs "<name>.cry" with "<name>.sign" at the folder's top level (case ignored in the order);
// both lists come back empty when any payload or signature lacks its partner or lies in a
// sub-folder, or when an entry cannot be read. Returns whether the folder exists.
bool listSignedPayloads(const QString& folder, QStringList& signatures, QStringList& payloads);
// The openssl program's exit code (0: the signature is good), -1 when it could not run or was
// stopped.
int verifySignature(const QString& signature, const QString& payload, const StopRequest* stop = nullptr);

// The info file's entries: "SECTION__KEY=value" lines. The file is not signed: parse refuses (false)
// one over 1 MiB or with a line over 64 KiB, and reads no more of it than that; a file that cannot
// be opened gives no entries.
class ParseInfoFile : public QObject {
    Q_OBJECT

public:
    explicit ParseInfoFile(QObject* parent = nullptr) : QObject(parent) {}
    bool parse(const QString& path);
    QString value(const QString& section, const QString& key) const;
    void dump() const;

private:
    QMap<QString, QMap<QString, QString>> sections_;
};

// Fills info from the info file through the key names of config.ini: 0; 1 when the FIRMWARE or
// IMAGE group is too short; 2 when the file is refused: over the bounds of ParseInfoFile, or a count
// larger than the partitions it holds (the info file is not signed, so its count is only believed as
// far as it goes).
int mapPackageInfo(const QString& infoPath, DeviceVersionInfo& info);

// Removes the folder and everything in it, links as links: false for an empty path, true when the
// folder does not exist, else whether the folder is gone.
bool removeDirectory(const QString& path);
