#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Texts as text in the failures of the database tests.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '{';
    for (int i = 0; i < texts.size(); ++i) {
        *out << (i ? ", " : "");
        PrintTo(texts.at(i), out);
    }
    *out << '}';
}

// What the database tests share: the SQL driver built in this tree, one named connection per
// use, and the command-line tools that look at the files from outside.
namespace dbtest {

// A raw key spares SQLCipher's key derivation, for tests that open a database many times.
inline const QString kRawKey =
    QStringLiteral("x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'");

// The tree's own plugins come before the installed ones.
inline void useBuiltSqlDrivers() {
    QCoreApplication::addLibraryPath(QStringLiteral(QV_SQL_PLUGIN_DIR));
}

// A connection of the "SQLITECIPHER" driver under a name of its own, removed when it goes.
class Connection {
public:
    Connection(const QString& path, const QString& password)
        : name_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), name_);
        db.setDatabaseName(path);
        db.setPassword(password);
    }
    ~Connection() {
        database().close();
        QSqlDatabase::removeDatabase(name_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    QSqlDatabase database() const { return QSqlDatabase::database(name_, false); }
    bool open() { return QSqlDatabase::database(name_, false).open(); }

private:
    QString name_;
};

// A file as far as a write, a creation or a removal would change it.
struct FileState {
    bool exists = false;
    mode_t mode = 0;
    QByteArray content;
    bool operator==(const FileState& other) const {
        return exists == other.exists && mode == other.mode && content == other.content;
    }
};

inline void PrintTo(const FileState& state, std::ostream* out) {
    if (!state.exists) {
        *out << "no file";
        return;
    }
    *out << "mode " << std::oct << state.mode << std::dec << ", " << state.content.size() << " bytes";
}

inline FileState stateOf(const QString& path) {
    FileState state;
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return state;
    }
    state.exists = true;
    state.mode = info.st_mode;
    QFile file(path);
    if (S_ISREG(info.st_mode) && file.open(QIODevice::ReadOnly)) {
        state.content = file.readAll();
    }
    return state;
}

// Every name in a folder, hidden ones included.
inline QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What a member of the data group may put at a database's name: a symbolic link into another
// member's home.
struct PlantedLink {
    const char* what;
    bool targetExists;
    QByteArray targetContent;
};

inline const std::vector<PlantedLink>& plantedLinks() {
    static const std::vector<PlantedLink> links = {
        {"dangling link", false, {}},
        {"link to an empty file", true, {}},
        {"link to a file with text", true, QByteArray("the victim's own notes\n")},
    };
    return links;
}

// Puts the link at `at` to a new file `name` in `home`; the target's path.
inline QString plant(const PlantedLink& link, const QString& at, const QString& home, const QString& name) {
    const QString target = home + QLatin1Char('/') + name;
    QFile::remove(target);
    if (link.targetExists) {
        QFile file(target);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(link.targetContent);
        }
    }
    QFile::remove(at);
    [[maybe_unused]] const int made =
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData());
    return target;
}

struct Output {
    bool started = false;
    int exitCode = -1;
    QString out;
    QString err;
};

inline Output run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    Output result;
    result.started = process.waitForStarted(10000);
    if (!result.started) {
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace dbtest
