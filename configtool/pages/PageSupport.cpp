/*
 * Gives the settings pages one way to reach the session, read JSON replies and report failed
 * calls. The session and the application object are fetched anew on each call and may be absent,
 * in which case the helpers fall back to empty text or do nothing. A reply goes through
 * jsonObject(), then answered() tells a real value from a missing one before it is converted.
 */
#include "PageSupport.h"

#include "ConnectionErrorText.h"
#include "GlobalError.h"
#include "LoginContext.h"
#include "SetwrightApp.h"
#include "SetwrightGlobals.h"
#include "ShellMessage.h"
#include "Utils.h"
#include "widgets/MessageBoxes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QRadioButton>

namespace pages {

QSharedPointer<LoginContext> session() {
    return SetwrightApp::session();
}

QString token() {
    const QSharedPointer<LoginContext> context = session();
    return context ? context->token() : QString();
}

// Takes the step as a member pointer, so callers need no null check of their own.
void emitApp(void (SetwrightApp::*step)()) {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        (app->*step)();
    }
}

void record(const char* operation, int code) {
    if (SetwrightApp* app = SetwrightApp::instance()) {
        app->recordOperation(operation, code,
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
}

bool serverAtLeast(const char* minimum) {
    const QSharedPointer<LoginContext> context = session();
    return !VersionUtil().isVersionLower(context ? context->serverVersion() : QString(),
                                         QLatin1String(minimum));
}

bool firmwareBelow(const char* minimum) {
    const QSharedPointer<LoginContext> context = session();
    const QString firmware = context ? context->firmwareVersion().remove(QStringLiteral("QMV ")) : QString();
    return VersionUtil().isLower(firmware, QLatin1String(minimum));
}

bool truthValue(const QJsonValue& value) {
    if (value.isBool()) {
        return value.toBool();
    }
    if (value.isDouble()) {
        return value.toDouble() != 0;
    }
    if (value.isString()) {
        const QString text = value.toString().toLower();
        return !text.isEmpty() && text != QLatin1String("0") && text != QLatin1String("false");
    }
    return false;
}

// Compares with the index of the first button, so any result other than 0 counts as a no.
bool ask(const QString& title, const QString& text, const QString& accept, const QString& reject) {
    qv::MessageBoxRequest question;
    question.icon = QMessageBox::Question;
    question.title = title;
    question.text = text;
    question.buttons = QStringList{accept, reject};
    return qv::MessageBoxes::show(question) == 0;
}

QString scalarText(const QJsonValue& value) {
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        // 16 digits keep large counts readable: 1234567 stays "1234567", where Qt's default of 6
        // would give "1.23457e+06".
        return QString::number(value.toDouble(), 'g', 16);
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return QString();
}

bool answered(const QJsonValue& value) {
    return !value.isUndefined() && !value.isNull();
}

// A reply that is a JSON array parses, so *ok is true while the object is empty. A true *ok
// therefore does not promise any member; test the value with answered() as well.
QJsonObject jsonObject(const QByteArray& text, bool* ok) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    const bool parsed = !document.isNull() && error.error == QJsonParseError::NoError;
    if (ok != nullptr) {
        *ok = parsed;
    }
    return parsed ? document.object() : QJsonObject();
}

QString failureText(int code) {
    return code == -1 ? connectionErrorText() : qv::GlobalError::rpcResultString(code);
}

void reportFailure(QWidget* parent, const QString& title, int code) {
    // Code 10007 is the invalid token. The step is taken before the box opens, so it does not wait
    // for the user to close it.
    emitApp(code == 10007 ? &SetwrightApp::endLogin : &SetwrightApp::restartIdleLock);
    qv::showShellMessage(parent, QMessageBox::Critical, title, failureText(code));
}

// Differs from failureText() for -1 only: a write without an answer may still have reached the
// printer, so its text must not claim that nothing changed.
QString writeFailureText(int code) {
    return code == -1 ? noAnswerWriteText() : failureText(code);
}

void reportWriteFailure(QWidget* parent, const QString& title, int code) {
    emitApp(code == 10007 ? &SetwrightApp::endLogin : &SetwrightApp::restartIdleLock);
    qv::showShellMessage(parent, QMessageBox::Critical, title, writeFailureText(code));
}

QString notReadText() {
    return QCoreApplication::translate("pages", "未能读取");
}

// With the caption "IP" and read false this gives "IP(未能读取)". Pass the plain caption, not the
// label's current text, or the mark is added twice.
QString readCaption(const QString& caption, bool read) {
    return read ? caption : caption + QStringLiteral("(") + notReadText() + QStringLiteral(")");
}

void clearChoice(QRadioButton* first, QRadioButton* second) {
    for (QRadioButton* button : {first, second}) {
        // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is lifted
        // for the moment of clearing and then restored.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

bool protocol2() {
    return protocolVersion == QLatin1String(kProtocolVersion2);
}

} // namespace pages
