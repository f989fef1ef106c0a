// One program of the system as far as the single-instance lock goes, for the lock tests: takes the
// lock under the user and program name it is given and holds it until the lock makes it quit.
// Prints RESULT, then HOLDING or nothing, ASK and FAILED lines for the two message boxes, QUIT.

#include "SocketServerLock.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"user", "claimed user name", "name"});
    parser.addOption({"program", "tool, agent or install", "name"});
    parser.addOption({"port", "lock port", "port"});
    parser.addOption({"answer", "yes or no to the question box", "answer", "no"});
    parser.process(app);

    SocketServerLock lock(parser.value("user"), parser.value("program"));
    lock.setPort(static_cast<quint16>(parser.value("port").toUInt()));
    SocketServerLock::Timeouts timeouts;
    timeouts.connectMs = 1000;
    timeouts.readMs = 2000;
    timeouts.writeMs = 2000;
    timeouts.afterExitMs = 200;
    lock.setTimeouts(timeouts);
    const bool yes = parser.value("answer") == "yes";
    lock.setAskUser([yes](const QString&, const QString& text) {
        say("ASK " + text);
        return yes;
    });
    lock.setReportFailure([](const QString&, const QString& text, int) { say("FAILED " + text); });

    const int result = lock.tryLock();
    say(QString("RESULT %1").arg(result));
    if (result != 0) {
        return 3;
    }
    say("HOLDING");
    app.exec();
    say("QUIT");
    return 0;
}
