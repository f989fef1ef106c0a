/*
 * Turns a numeric result code into the translated text shown to the user. Each public function
 * passes its own constant table to the shared lookUp, which searches for the code and translates
 * the English text it finds, or a common fallback. The tables are kept apart because one number
 * can mean different things: 10009 is "get print count fail" in the first and "The new password is
 * the same as the old one" in the other two. Nothing is cached, so each call translates with the
 * translators installed at that moment.
 */
#include "GlobalError.h"

#include <QtGlobal>

namespace qv {

namespace {

// One table row. The source is a string literal, so nobody owns or frees it, and it stays
// untranslated until it goes through tr().
struct CodeText {
    int code;
    const char* source;
};

// QT_TRANSLATE_NOOP marks each text for lupdate under the class's context; tr() looks it up.
const CodeText kResultTexts[] = {
    {10000, QT_TRANSLATE_NOOP("qv::GlobalError", "success")},
    {10001, QT_TRANSLATE_NOOP("qv::GlobalError", "account locked")},
    {10002, QT_TRANSLATE_NOOP("qv::GlobalError", "Login successful! Please change the password now!")},
    {10003, QT_TRANSLATE_NOOP("qv::GlobalError", "Password expired. Please modify password now!")},
    {10004, QT_TRANSLATE_NOOP("qv::GlobalError", "Wrong password! Please input the password again!")},
    {10005, QT_TRANSLATE_NOOP("qv::GlobalError", "invalid account")},
    {10006, QT_TRANSLATE_NOOP("qv::GlobalError", "empty account password")},
    {10007, QT_TRANSLATE_NOOP("qv::GlobalError", "invalid token")},
    {10008, QT_TRANSLATE_NOOP("qv::GlobalError", "get version fail")},
    {10009, QT_TRANSLATE_NOOP("qv::GlobalError", "get print count fail")},
    {10010, QT_TRANSLATE_NOOP("qv::GlobalError", "receive update firmware file error")},
    {10011, QT_TRANSLATE_NOOP("qv::GlobalError", "parameter error")},
    {10012, QT_TRANSLATE_NOOP("qv::GlobalError", "get security settings fail")},
    {10013, QT_TRANSLATE_NOOP("qv::GlobalError", "data dir not exist")},
    {10014, QT_TRANSLATE_NOOP("qv::GlobalError", "task dir not exist")},
    {10015, QT_TRANSLATE_NOOP("qv::GlobalError", "get security certification Policy fail")},
    {20001, QT_TRANSLATE_NOOP("qv::GlobalError", "empty new or old password")},
    {20002, QT_TRANSLATE_NOOP("qv::GlobalError", "new password same as old")},
    {20003, QT_TRANSLATE_NOOP("qv::GlobalError", "different new password from confirm")},
    {20004, QT_TRANSLATE_NOOP("qv::GlobalError", "invalid old password")},
    {20005, QT_TRANSLATE_NOOP("qv::GlobalError", "invalid password length")},
    {20006, QT_TRANSLATE_NOOP("qv::GlobalError", "password complexity is not enough")},
    {21001, QT_TRANSLATE_NOOP("qv::GlobalError", "Port Forbidden")},
    {-1, QT_TRANSLATE_NOOP("qv::GlobalError", "result code not found")},
    {-10000, QT_TRANSLATE_NOOP("qv::GlobalError", "illegal ip address")},
    {-10001, QT_TRANSLATE_NOOP("qv::GlobalError", "Please check the network connection!")},
    {-10002, QT_TRANSLATE_NOOP("qv::GlobalError", "USB Device Link Failed!")},
    {-10007, QT_TRANSLATE_NOOP("qv::GlobalError", "link timed out")},
};

// Both 0 and 10000 read as success here, while the first table knows only 10000. Some shared codes
// differ in wording: 10005 is "user not found" here and "invalid account" there.
const CodeText kRpcResultTexts[] = {
    {0, QT_TRANSLATE_NOOP("qv::GlobalError", "success")},
    {10000, QT_TRANSLATE_NOOP("qv::GlobalError", "success")},
    {1, QT_TRANSLATE_NOOP("qv::GlobalError", "Access denied")},
    {4, QT_TRANSLATE_NOOP("qv::GlobalError", "No service")},
    {5, QT_TRANSLATE_NOOP("qv::GlobalError", "internal error")},
    {10001, QT_TRANSLATE_NOOP("qv::GlobalError", "account locked")},
    {10002, QT_TRANSLATE_NOOP("qv::GlobalError", "Login successful! Please change the password now!")},
    {10003, QT_TRANSLATE_NOOP("qv::GlobalError", "Password expired. Please modify password now!")},
    {10004, QT_TRANSLATE_NOOP("qv::GlobalError", "Wrong password! Please input the password again!")},
    {10005, QT_TRANSLATE_NOOP("qv::GlobalError", "user not found")},
    {10006, QT_TRANSLATE_NOOP("qv::GlobalError", "The user name and password cannot be empty")},
    {10007, QT_TRANSLATE_NOOP("qv::GlobalError", "invalid token")},
    {10009, QT_TRANSLATE_NOOP("qv::GlobalError", "The new password is the same as the old one")},
    {10011, QT_TRANSLATE_NOOP("qv::GlobalError", "The old password is wrong")},
    {21001, QT_TRANSLATE_NOOP("qv::GlobalError", "port forbidden!")},
    {-10001, QT_TRANSLATE_NOOP("qv::GlobalError", "Please check the network connection!")},
    {-10002, QT_TRANSLATE_NOOP("qv::GlobalError", "USB Device Link Failed!")},
    {-10007, QT_TRANSLATE_NOOP("qv::GlobalError", "link timed out")},
};

// Success is 10000 here; 0 has no entry.
const CodeText kLogResultTexts[] = {
    {10000, QT_TRANSLATE_NOOP("qv::GlobalError", "success")},
    {1, QT_TRANSLATE_NOOP("qv::GlobalError", "Access denied")},
    {4, QT_TRANSLATE_NOOP("qv::GlobalError", "No service")},
    {5, QT_TRANSLATE_NOOP("qv::GlobalError", "internal error")},
    {10001, QT_TRANSLATE_NOOP("qv::GlobalError", "account locked")},
    {10002, QT_TRANSLATE_NOOP("qv::GlobalError", "first login")},
    {10003, QT_TRANSLATE_NOOP("qv::GlobalError", "password expired")},
    {10004, QT_TRANSLATE_NOOP("qv::GlobalError", "invalid password")},
    {10005, QT_TRANSLATE_NOOP("qv::GlobalError", "user not found")},
    {10006, QT_TRANSLATE_NOOP("qv::GlobalError", "The user name and password cannot be empty")},
    {10007, QT_TRANSLATE_NOOP("qv::GlobalError", "invalid token")},
    {10009, QT_TRANSLATE_NOOP("qv::GlobalError", "The new password is the same as the old one")},
    {10011, QT_TRANSLATE_NOOP("qv::GlobalError", "The old password is wrong")},
    {-10007, QT_TRANSLATE_NOOP("qv::GlobalError", "link timed out")},
};

// Marked under the same context as the rows, because lookUp sends it through the same tr().
const char* const kUnknownError = QT_TRANSLATE_NOOP("qv::GlobalError", "unknown error");

// Takes the table by reference to the array, so its length N is deduced and a new row needs no
// count changed elsewhere.
template <std::size_t N> QString lookUp(const CodeText (&table)[N], int code) {
    for (const CodeText& entry : table) {
        // The first match wins, so a second row with the same code would never be reached; codes
        // must stay unique within a table.
        if (entry.code == code) {
            // Qt finds the translation by context and exact source text, so rewording a row also
            // needs its translation entry updated.
            return GlobalError::tr(entry.source);
        }
    }
    // For example, 10008 has no row in the RPC table and ends here. This differs from code -1 in
    // the first table, which has its own text.
    return GlobalError::tr(kUnknownError);
}

} // namespace

// Code 0 gives "unknown error" here, so a caller must not pass a result that counts 0 as success.
QString GlobalError::resultString(int code) {
    return lookUp(kResultTexts, code);
}

// Use this where 0 means success, as login does with the code it gets back.
QString GlobalError::rpcResultString(int code) {
    return lookUp(kRpcResultTexts, code);
}

// Shorter wording for some codes: 10002 is "first login" here, not the request to change the
// password. Code -10001 has no row and falls back.
QString GlobalError::logResultString(int code) {
    return lookUp(kLogResultTexts, code);
}

} // namespace qv
