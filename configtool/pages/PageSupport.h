#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSharedPointer>
#include <QString>

class LoginContext;
class QRadioButton;
class QWidget;
class SetwrightApp;

// What the settings pages share around their facade calls.
namespace pages {

QSharedPointer<LoginContext> session();
// The session's token, empty without a session.
QString token();
// One of the application's idle-lock or login's-end steps (stopLogout, restartIdleLock, endLogin);
// nothing without Setwright's application object.
void emitApp(void (SetwrightApp::*step)());
// The operation hook with the current local time.
void record(const char* operation, int code);
// The session's server version is not below minimum.
bool serverAtLeast(const char* minimum);
// The session's firmware version, "QMV " removed, is below minimum.
bool firmwareBelow(const char* minimum);
// An option read as a truth value: true, a non-zero number, or a text other than "", "0" and
// "false" in any case.
bool truthValue(const QJsonValue& value);
// A question box without parent; true when its first button (accept) was chosen.
bool ask(const QString& title, const QString& text, const QString& accept, const QString& reject);
// A JSON scalar as text: a string unchanged, a number in its shortest form, "true" or "false";
// null, arrays and objects as the empty text.
QString scalarText(const QJsonValue& value);
// Whether a reply holds a value for a setting: a missing member or null is no answer, and no
// default stands in for it.
bool answered(const QJsonValue& value);
// The JSON object of a printer's reply; with *ok false (and an empty object) when the text is no JSON.
QJsonObject jsonObject(const QByteArray& text, bool* ok = nullptr);
// The text of a failed call's code: the connection text for a call that found no link (-1).
QString failureText(int code);
// A failed call: an invalid token ends the login, any other code restarts the idle lock; then a
// critical box with the code's text.
void reportFailure(QWidget* parent, const QString& title, int code);
// The text of a failed write: for one that got no answer, the connection text and that its outcome
// is not known.
QString writeFailureText(int code);
// A failed write, as reportFailure, told by writeFailureText.
void reportWriteFailure(QWidget* parent, const QString& title, int code);
// The mark of a setting whose read failed: it is neither shown as a value nor sent.
QString notReadText();
// A setting's caption, marked "(未能读取)" while the printer's value is not known.
QString readCaption(const QString& caption, bool read);
// Two exclusive buttons with neither checked: the printer's choice is not known.
void clearChoice(QRadioButton* first, QRadioButton* second);
// Whether the protocol 2.0 calls may be made.
bool protocol2();

} // namespace pages
