// A second process for the lock file tests.
//   hold <lock folder>: takes the lock, prints "locked", holds it until a line (or the end) on
//     standard input, releases it and prints "released".
//   die-holding <lock folder>: takes the lock and is killed holding it.
//   add-setting <lock folder> <database> <wait ms> <key> <value>: one LocalDatabase::addSetting;
//     prints its result and exits 0 when it was 0, else 1.
#include "LocalDatabase.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::addLibraryPath(QStringLiteral(QV_SQL_PLUGIN_DIR));
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() == 3 && args[1] == QLatin1String("hold")) {
        DatabaseLock lock(args[2]);
        if (!lock.tryLock(10000)) {
            return 2;
        }
        out << "locked" << Qt::endl;
        std::string line;
        std::getline(std::cin, line);
        lock.unlock();
        out << "released" << Qt::endl;
        return 0;
    }
    if (args.size() == 3 && args[1] == QLatin1String("die-holding")) {
        DatabaseLock lock(args[2]);
        if (!lock.tryLock(10000)) {
            return 2;
        }
        ::kill(::getpid(), SIGKILL);
    }
    if (args.size() == 7 && args[1] == QLatin1String("add-setting")) {
        LocalDatabase db(args[3], args[2], args[4].toInt());
        const int rc = db.addSetting({args[5], args[6], QStringLiteral("probe")});
        out << rc << Qt::endl;
        return rc == 0 ? 0 : 1;
    }
    return 3;
}
