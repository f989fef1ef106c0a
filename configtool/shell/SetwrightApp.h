#pragma once

#include "logs/ClientDecorator.h"

#include <QApplication>
#include <QMutex>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

class ChangePwdDialog;
class LoginContext;
class LoginDialog;
class cManage;
class secadmWidget;

// Setwright's application object: the one login session, the idle lock, the shell's windows and
// the operation recorder. Reached through qApp (SetwrightApp::instance()).
class SetwrightApp : public QApplication {
    Q_OBJECT

public:
    SetwrightApp(int& argc, char** argv);
    ~SetwrightApp() override;

    // How long the program's end waits for the calls that a login's end left.
    static constexpr std::chrono::milliseconds kLeftCallGrace{500};

    // The application object, or null in a program whose QApplication is another.
    static SetwrightApp* instance();
    // The program's end, once its event loop has returned code: the calls a login's end left have
    // kLeftCallGrace to end. One that still waits then (a connect of up to 5 s, a USB transfer)
    // uses the links, the libraries and their process-wide state until it ends: the process ends
    // at once, freeing none of it. Returns code when nothing was left.
    static int endProgram(int code);
    // The application's login session, or the client library's accessor's without one.
    static QSharedPointer<LoginContext> session();

    void emitLogin();
    // The printer's model, MAC address and versions into the session; false when they could not
    // be read (the session then holds none of them).
    bool readDeviceInfo();
    bool checkServerVersion();
    // Whether this login read them: a value that was not read is no empty value of the printer's.
    bool deviceInfoRead() const { return deviceInfoRead_; }
    bool versionRead() const { return versionRead_; }
    // The login session, made on first use; any thread.
    QSharedPointer<LoginContext> loginContext();

    void stopLockTimer();
    void startLockTimer();
    bool isLockTimerActive() const { return lockTimer.isActive(); }
    int lockTimerInterval() const { return lockTimer.interval(); }
    // Tests shorten the idle lock.
    void setLockTimerInterval(int milliseconds) { lockTimer.setInterval(milliseconds); }

    // Which login the printer calls belong to. A token from the printer begins a generation; every
    // way out of the login (the idle lock, 注销, an invalid token, a lost link: each calls endLogin)
    // ends it. A call goes out only while the generation its facade was made in lasts. Any thread.
    quint64 sessionGeneration() const { return sessionGeneration_.load(); }
    bool sessionLasts(quint64 generation) const;
    // Whether a login lasts now; an answer that arrives after its login ended is for no one.
    bool loginLasts() const { return sessionLasts(sessionGeneration()); }
    void beginSession();
    // Ends the login that lasts now; on the window's thread. Every way out comes here, and a login
    // ends once: whatever runs after its end (a cut call returning, a late answer, a second close)
    // ends nothing more. Only here is logout emitted.
    void endLogin();
    // Ends the login of that generation if it still lasts: for code that waited meanwhile.
    void endLoginOf(quint64 generation);
    // The idle lock's count starts again (startLogout), only while a login lasts.
    void restartIdleLock();

    // The hook after printer operations; records nothing.
    int recordOperation(const char* operationName, const int& resultCode, QString detail);
    int queryLocalUserLog(QString query, QString& result);
    int queryLocalPrintLog(QString query, QString& result);

    // The windows, null until first shown.
    LoginDialog* loginWindow() const { return loginDialog.get(); }
    ChangePwdDialog* passwordWindow() const { return passwordDialog.get(); }
    cManage* configurationWindow() const { return configWindow.get(); }
    secadmWidget* auditWindowWidget() const { return auditWindow.get(); }

signals:
    void login();
    // A login ended: emitted by endLogin alone, once per login.
    void logout(QPrivateSignal);
    void logged();
    // Emitted by restartIdleLock alone.
    void startLogout(QPrivateSignal);
    void stopLogout();
    void changePassword(QString callername);
    void HideView();

private slots:
    void onLogin();
    void onChangePassword(QString callername);
    void onManageConfig();
    void onLockTimeOut();
    void endSession();

private:
    // What was read from the printer of the login that ended: the next login, on whatever printer,
    // shows only what its own printer gives.
    void forgetPrinter();
    // Shows the window of the login's account and reads the printer for it.
    void showManageWindow();

    std::unique_ptr<LoginDialog> loginDialog;
    std::unique_ptr<ChangePwdDialog> passwordDialog;
    std::unique_ptr<cManage> configWindow;
    QSharedPointer<LoginContext> loginContext_;
    QTimer lockTimer;
    std::unique_ptr<secadmWidget> auditWindow;
    ClientDecorator recorder;
    bool configWindowCreated = false;
    bool passwordDialogCreated = false;
    bool loginDialogCreated = false;
    bool deviceInfoRead_ = false;
    bool versionRead_ = false;
    // The login ended through a call its window's close cut: the login dialog says so.
    bool endedByCut_ = false;
    // What the cut call may have changed at the printer, unknown since: the login dialog says so.
    QString changeLeftUnknown_;
    QMutex contextMutex;
    // Even while a login lasts, odd once it has ended; the process starts as if one lasted.
    std::atomic<quint64> sessionGeneration_{0};
    // The dialogs an ended login left open, kept from input until the next login begins.
    std::vector<QPointer<QWidget>> closedDialogs;
};
