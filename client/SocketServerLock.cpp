#include "SocketServerLock.h"

#include "LoopbackListen.h"
#include "widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QHostAddress>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

const QString kTool = QStringLiteral("tool");
const QString kAgent = QStringLiteral("agent");
const QString kInstall = QStringLiteral("install");
const QString kExit = QStringLiteral("exit");

void quitApplication() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::quit();
    }
}

bool askWithMessageBox(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text);
    QPushButton* yes = box.addButton(QObject::tr("是"), QMessageBox::YesRole);
    box.addButton(QObject::tr("否"), QMessageBox::NoRole);
    qv::fitTitle(box);
    box.exec();
    return box.clickedButton() == yes;
}

// A peer's text in the log: its first line, and no more than a line's worth of it.
QString logLine(const QString& text) {
    constexpr int kShown = 80;
    QString line = text.left(kShown);
    const int end = line.indexOf(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    if (end >= 0) {
        line.truncate(end);
    }
    if (line.size() < text.size()) {
        line += QStringLiteral("... (%1 characters)").arg(text.size());
    }
    return line;
}

// The peer's text up to its first NUL, as the newcomer reads the holder's answer.
QString textUpToNul(const QByteArray& bytes) {
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

} // namespace

void showLockFailureBox(const QString& title, const QString& text, int timeoutMs) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    QTimer::singleShot(timeoutMs, &box, &QMessageBox::accept);
    qv::fitTitle(box);
    box.exec();
}

SocketServerLock::SocketServerLock(const QString& userName, const QString& programName, QObject* parent)
    : QObject(parent), userName_(userName), programName_(programName), host_(QStringLiteral("127.0.0.1")),
      port_(kDefaultLockPort), askUser_(askWithMessageBox), reportFailure_(showLockFailureBox) {}

SocketServerLock::~SocketServerLock() {
    if (server_ != nullptr) {
        server_->close();
        delete server_;
    }
}

SocketServerLock::Decision SocketServerLock::decide(const QString& reply, QString* question) const {
    if (reply == userName_ + programName_ && (programName_ == kTool || programName_ == kAgent)) {
        return Decision::AlreadyRunning;
    }
    if (reply == userName_ + kTool && programName_ == kAgent) {
        *question = tr("启动打印机状态监视器将自动退出配置管理工具，请确定是否继续？");
        return Decision::Ask;
    }
    if (reply == userName_ + kAgent && programName_ == kTool) {
        *question = tr("启动配置管理工具将自动退出打印机状态监视器，请确定是否继续？");
        return Decision::Ask;
    }
    if (reply == userName_ + kInstall && programName_ == kTool) {
        *question = tr("启动配置管理工具将自动退出安装向导，请确定是否继续？");
        return Decision::Ask;
    }
    if (reply == userName_ + kInstall && programName_ == kAgent) {
        *question = tr("启动打印机状态监视器将自动退出安装向导，请确定是否继续？");
        return Decision::Ask;
    }
    return Decision::GoOn;
}

int SocketServerLock::tryLock() {
    QTcpSocket socket;
    qDebug() << userName_;
    socket.connectToHost(host_, port_);
    for (int attempt = 0;; ++attempt) {
        if (attempt == 12) {
            qDebug() << "connect error, please relogin";
            quitApplication();
            return -1;
        }
        if (!socket.waitForConnected(timeouts_.connectMs)) {
            return startListen();
        }
        qDebug() << "connected to server";
        QString reply;
        if (attempt == 0) {
            socket.write(userName_.toLocal8Bit());
            socket.flush();
            socket.waitForBytesWritten(timeouts_.writeMs);
            reply = textUpToNul(readAnswer(socket));
            qDebug() << logLine(reply);
        }

        QString question;
        switch (decide(reply, &question)) {
        case Decision::AlreadyRunning:
            qDebug() << "already running,program will quit";
            quitApplication();
            return -1;
        case Decision::Ask:
            if (!askUser_(tr("提示"), question)) {
                quitApplication();
                return -1;
            }
            socket.close();
            socket.connectToHost(host_, port_);
            socket.waitForConnected(timeouts_.connectMs);
            socket.write(kExit.toLocal8Bit());
            socket.flush();
            if (socket.bytesToWrite() == 0 || socket.waitForBytesWritten(timeouts_.writeMs)) {
                socket.disconnectFromHost();
                if (socket.state() != QAbstractSocket::UnconnectedState) {
                    socket.waitForDisconnected(timeouts_.writeMs);
                }
                socket.close();
                QThread::msleep(static_cast<unsigned long>(timeouts_.afterExitMs));
            } else {
                qDebug() << "cannot exit!";
            }
            break;
        case Decision::GoOn:
            qDebug() << "continue to connect server";
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState) {
                socket.waitForDisconnected(timeouts_.writeMs);
            }
            socket.close();
            break;
        }
    }
}

QByteArray SocketServerLock::readAnswer(QTcpSocket& socket) const {
    // The holder closes once it has answered: the answer is what came until then, or until the read
    // time is up, and no longer than a name and a program name.
    QByteArray answer;
    QDeadlineTimer deadline(timeouts_.readMs);
    while (answer.size() < 2 * kMaxNameBytes) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(static_cast<int>(qMax<qint64>(0, deadline.remainingTime())))) {
            break;
        }
        answer += socket.read(2 * kMaxNameBytes - answer.size());
    }
    return answer;
}

int SocketServerLock::startListen() {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &SocketServerLock::newSocketConnection);
    const int listened = listenOnLoopbackTwice(*server_, port_);
    if (listened == 2) {
        listening_ = true;
    }
    if (listened > 0) {
        return 0;
    }
    reportFailure_(tr("错误"), tr("启动错误，请重启电脑"), timeouts_.failureBoxMs);
    qDebug() << "start listen failed 1, " << server_->errorString();
    return -1;
}

void SocketServerLock::newSocketConnection() {
    // Each newcomer is served as its data comes, from the event loop: one that is slow to speak,
    // or never does, holds neither the window nor the next newcomer.
    while (QTcpSocket* connection = server_->nextPendingConnection()) {
        serve(connection);
    }
}

void SocketServerLock::serve(QTcpSocket* connection) {
    // The newcomer's text has no end mark: it is whole once the newcomer has closed, once it fills
    // the longest name, or once nothing more has come for a moment, but while it is only the start
    // of the own name the rest may yet come, until the read time is up. The answer then has its
    // write time to go out; the connection goes with the end of that time at the latest.
    struct Progress {
        QByteArray text;
        bool answered = false;
        bool finished = false;
    };
    auto progress = std::make_shared<Progress>();
    connection->setReadBufferSize(kMaxNameBytes);
    auto* timer = new QTimer(connection);
    timer->setSingleShot(true);
    auto* quiet = new QTimer(connection);
    quiet->setSingleShot(true);
    const auto answer = [this, connection, timer, quiet, progress] {
        if (progress->answered) {
            return;
        }
        progress->answered = true;
        quiet->stop();
        const QString text = QString::fromLocal8Bit(progress->text);
        // Whole texts only: the own name (or nothing) is a second start of this user, so a name
        // that merely contains "exit" stays harmless; any other text hands the lock over.
        const bool handOver = !text.isEmpty() && text != userName_;
        if (handOver) {
            qDebug() << "get socket data: " << logLine(text) << " login, this program will exit";
            if (server_ != nullptr) {
                server_->close();
            }
        } else {
            qDebug() << "this user login again : " << text;
        }
        const auto finish = [connection, handOver, progress] {
            if (progress->finished) {
                return;
            }
            progress->finished = true;
            connection->close();
            connection->deleteLater();
            if (handOver) {
                quitApplication();
            }
        };
        disconnect(timer, nullptr, nullptr, nullptr);
        disconnect(connection, &QTcpSocket::readyRead, this, nullptr);
        connect(timer, &QTimer::timeout, connection, finish);
        connect(connection, &QTcpSocket::bytesWritten, connection, [connection, finish] {
            if (connection->bytesToWrite() == 0) {
                finish();
            }
        });
        connect(connection, &QTcpSocket::disconnected, connection, finish);
        connect(connection, &QAbstractSocket::errorOccurred, connection, finish);
        connection->write((userName_ + programName_).toLocal8Bit());
        if (connection->bytesToWrite() == 0) {
            finish();
            return;
        }
        timer->start(timeouts_.writeMs);
    };
    const QByteArray ownName = userName_.toLocal8Bit();
    const auto take = [this, connection, quiet, progress, answer, ownName] {
        if (progress->answered) {
            return;
        }
        progress->text += connection->read(kMaxNameBytes - progress->text.size());
        if (progress->text.size() >= kMaxNameBytes) {
            answer();
            return;
        }
        if (progress->text.size() < ownName.size() && ownName.startsWith(progress->text)) {
            quiet->stop();
            return;
        }
        quiet->start(timeouts_.quietMs);
    };
    connect(connection, &QTcpSocket::readyRead, this, take);
    connect(quiet, &QTimer::timeout, this, answer);
    connect(timer, &QTimer::timeout, this, [take, answer] {
        take();
        answer();
    });
    // A newcomer that left is answered only if it said something (an "exit" counts all the same).
    connect(connection, &QTcpSocket::disconnected, this, [connection, progress, take, answer] {
        if (progress->answered) {
            return;
        }
        take();
        if (!progress->text.isEmpty()) {
            answer();
            return;
        }
        progress->answered = true;
        progress->finished = true;
        connection->deleteLater();
    });
    timer->start(timeouts_.readMs);
    if (connection->bytesAvailable() > 0) {
        take();
    }
}
