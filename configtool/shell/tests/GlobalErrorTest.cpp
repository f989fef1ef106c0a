/*
 * Drives the three code-to-text lookups of qv::GlobalError from one table of cases, first with no
 * translator installed and then with the Chinese catalogue installed. Each row carries a pointer
 * to the lookup it tests, so one loop serves all three, and both expected texts, so the two runs
 * cover the same codes. An installed translator is application-wide state, so the Chinese run
 * takes its own down again. The last test asks the catalogue directly, which pins the context
 * names its entries are filed under.
 */
#include "shell/GlobalError.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

using TextOf = QString (*)(int);

// One code asked of one lookup. The rows are filled by position, and english and chinese have the
// same type, so exchanging the two would still compile and only show as failing texts.
struct CodeCase {
    // Goes into the failure trace only. Which lookup runs is decided by textOf, so the two must be
    // kept in step by hand.
    const char* table;
    // A plain function pointer, which takes static member functions only, as no object is passed
    // along.
    TextOf textOf;
    // A code has no meaning without its table: 10009 is "get print count fail" to resultString but
    // "The new password is the same as the old one" to the other two, and 10008 is known to
    // resultString but falls back to "unknown error" in rpcResultString.
    int code;
    // What the lookup gives with no translator installed, when Qt hands back the source text
    // itself. The source text is also part of the key into the catalogue, so rewording one in the
    // class alone makes the Chinese run get English.
    const char* english;
    // Compared byte for byte with UTF-8, so this file has to stay UTF-8 encoded.
    const char* chinese;
};

// Several English texts share this one translation, among them "data dir not exist" (10013), "task
// dir not exist" (10014) and "unknown error". The Chinese run can't tell such codes apart; the
// English run does.
const char kSupport[] = "请联系Ozmira技术支持人员。";

// Every entry of the three tables, and the codes where they differ or fall back to the default.
const CodeCase kCases[] = {
    {"result", qv::GlobalError::resultString, 10000, "success", "操作成功！"},
    {"result", qv::GlobalError::resultString, 10001, "account locked", "账号已锁定！"},
    {"result", qv::GlobalError::resultString, 10002, "Login successful! Please change the password now!",
     "登录成功！请立即修改密码！"},
    {"result", qv::GlobalError::resultString, 10003, "Password expired. Please modify password now!",
     "登录成功！密码过期，请立即修改密码！"},
    {"result", qv::GlobalError::resultString, 10004, "Wrong password! Please input the password again!",
     "密码错误！请重新输入密码！"},
    {"result", qv::GlobalError::resultString, 10005, "invalid account", "账号不存在！"},
    {"result", qv::GlobalError::resultString, 10006, "empty account password", "用户名不允许为空！"},
    {"result", qv::GlobalError::resultString, 10007, "invalid token", "无效登录！"},
    {"result", qv::GlobalError::resultString, 10008, "get version fail", "无法获取固件版本号！"},
    {"result", qv::GlobalError::resultString, 10009, "get print count fail", "无法获取打印计数！"},
    {"result", qv::GlobalError::resultString, 10010, "receive update firmware file error",
     "固件文件更新失败！"},
    {"result", qv::GlobalError::resultString, 10011, "parameter error",
     "参数错误，请联系Ozmira技术支持人员。"},
    {"result", qv::GlobalError::resultString, 10012, "get security settings fail",
     "无法获取安全配置，请联系Ozmira技术支持人员。"},
    {"result", qv::GlobalError::resultString, 10013, "data dir not exist", kSupport},
    {"result", qv::GlobalError::resultString, 10014, "task dir not exist", kSupport},
    {"result", qv::GlobalError::resultString, 10015, "get security certification Policy fail",
     "无法获取安全认证策略！"},
    {"result", qv::GlobalError::resultString, 20001, "empty new or old password", "新、旧密码不能为空！"},
    {"result", qv::GlobalError::resultString, 20002, "new password same as old", "新密码与旧密码不能相同！"},
    {"result", qv::GlobalError::resultString, 20003, "different new password from confirm",
     "新密码与确认密码不一致！"},
    {"result", qv::GlobalError::resultString, 20004, "invalid old password", "旧密码错误，请重新输入密码！"},
    {"result", qv::GlobalError::resultString, 20005, "invalid password length", "密码长度应为8-20位！"},
    {"result", qv::GlobalError::resultString, 20006, "password complexity is not enough",
     "密码应由数字、大写及小写字母组合，不包含特殊字符！"},
    {"result", qv::GlobalError::resultString, 21001, "Port Forbidden", "端口禁止使用"},
    {"result", qv::GlobalError::resultString, -1, "result code not found", kSupport},
    {"result", qv::GlobalError::resultString, -10000, "illegal ip address", "打印机IP地址格式错误！"},
    {"result", qv::GlobalError::resultString, -10001, "Please check the network connection!",
     "请检查您的网络连接！"},
    {"result", qv::GlobalError::resultString, -10002, "USB Device Link Failed!", "USB设备连接失败"},
    {"result", qv::GlobalError::resultString, -10007, "link timed out", "连接超时,请检查您的网络连接！"},
    {"result", qv::GlobalError::resultString, 0, "unknown error", kSupport},
    {"result", qv::GlobalError::resultString, 1, "unknown error", kSupport},
    {"result", qv::GlobalError::resultString, 10016, "unknown error", kSupport},

    {"rpc", qv::GlobalError::rpcResultString, 0, "success", "操作成功！"},
    {"rpc", qv::GlobalError::rpcResultString, 10000, "success", "操作成功！"},
    {"rpc", qv::GlobalError::rpcResultString, 1, "Access denied", "拒绝访问"},
    {"rpc", qv::GlobalError::rpcResultString, 4, "No service", "不提供服务"},
    {"rpc", qv::GlobalError::rpcResultString, 5, "internal error", "内部错误"},
    {"rpc", qv::GlobalError::rpcResultString, 10001, "account locked", "账号已锁定！"},
    {"rpc", qv::GlobalError::rpcResultString, 10002, "Login successful! Please change the password now!",
     "登录成功！请立即修改密码！"},
    {"rpc", qv::GlobalError::rpcResultString, 10003, "Password expired. Please modify password now!",
     "登录成功！密码过期，请立即修改密码！"},
    {"rpc", qv::GlobalError::rpcResultString, 10004, "Wrong password! Please input the password again!",
     "密码错误！请重新输入密码！"},
    {"rpc", qv::GlobalError::rpcResultString, 10005, "user not found", "登录失败，账号不存在"},
    {"rpc", qv::GlobalError::rpcResultString, 10006, "The user name and password cannot be empty",
     "用户名密码不允许为空"},
    {"rpc", qv::GlobalError::rpcResultString, 10007, "invalid token", "无效登录！"},
    {"rpc", qv::GlobalError::rpcResultString, 10009, "The new password is the same as the old one",
     "修改密码失败，旧密码与新密码不能相同"},
    {"rpc", qv::GlobalError::rpcResultString, 10011, "The old password is wrong",
     "旧密码错误，请重新输入密码！"},
    {"rpc", qv::GlobalError::rpcResultString, 21001, "port forbidden!", "端口禁止使用"},
    {"rpc", qv::GlobalError::rpcResultString, -10001, "Please check the network connection!",
     "请检查您的网络连接！"},
    {"rpc", qv::GlobalError::rpcResultString, -10002, "USB Device Link Failed!", "USB设备连接失败"},
    {"rpc", qv::GlobalError::rpcResultString, -10007, "link timed out", "连接超时,请检查您的网络连接！"},
    {"rpc", qv::GlobalError::rpcResultString, 2, "unknown error", kSupport},
    {"rpc", qv::GlobalError::rpcResultString, 10008, "unknown error", kSupport},
    {"rpc", qv::GlobalError::rpcResultString, 30001, "unknown error", kSupport},
    {"rpc", qv::GlobalError::rpcResultString, -1, "unknown error", kSupport},
    {"rpc", qv::GlobalError::rpcResultString, -10000, "unknown error", kSupport},

    {"log", qv::GlobalError::logResultString, 10000, "success", "操作成功！"},
    {"log", qv::GlobalError::logResultString, 1, "Access denied", "拒绝访问"},
    {"log", qv::GlobalError::logResultString, 4, "No service", "不提供服务"},
    {"log", qv::GlobalError::logResultString, 5, "internal error", "内部错误"},
    {"log", qv::GlobalError::logResultString, 10001, "account locked", "账号已锁定！"},
    {"log", qv::GlobalError::logResultString, 10002, "first login", "登录成功，首次登录！"},
    {"log", qv::GlobalError::logResultString, 10003, "password expired", "登录成功，密码过期！"},
    {"log", qv::GlobalError::logResultString, 10004, "invalid password", "登录失败，密码错误！"},
    {"log", qv::GlobalError::logResultString, 10005, "user not found", "登录失败，账号不存在"},
    {"log", qv::GlobalError::logResultString, 10006, "The user name and password cannot be empty",
     "用户名密码不允许为空"},
    {"log", qv::GlobalError::logResultString, 10007, "invalid token", "无效登录！"},
    {"log", qv::GlobalError::logResultString, 10009, "The new password is the same as the old one",
     "修改密码失败，旧密码与新密码不能相同"},
    {"log", qv::GlobalError::logResultString, 10011, "The old password is wrong",
     "旧密码错误，请重新输入密码！"},
    {"log", qv::GlobalError::logResultString, -10007, "link timed out", "连接超时,请检查您的网络连接！"},
    {"log", qv::GlobalError::logResultString, 0, "unknown error", kSupport},
    {"log", qv::GlobalError::logResultString, 21001, "unknown error", kSupport},
    {"log", qv::GlobalError::logResultString, -10001, "unknown error", kSupport},
};

// Looks the texts up at the moment of the call, so the caller must have the wanted translator
// installed, or none, before calling.
void expectTexts(bool chinese) {
    for (const CodeCase& c : kCases) {
        // Names the row in a failure, for example "rpc 10005". The code alone would not do, since
        // 10005 stands in all three tables.
        SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.code));
        // The left side is a std::string, so the contents are compared and not the pointers.
        // EXPECT rather than ASSERT lets the loop go on, and one run reports all the rows that
        // differ.
        EXPECT_EQ(c.textOf(c.code).toStdString(), chinese ? c.chinese : c.english);
    }
}

TEST(GlobalErrorTest, GivesEnglishSourceTextsWithoutTranslation) {
    // Holds only while no translator is installed in the process, which is why the Chinese test
    // removes its own.
    expectTexts(false);
}

TEST(GlobalErrorTest, GivesChineseTextsFromTheBundledTranslation) {
    QTranslator translator;
    // The ":/" path reads the catalogue from the resources built into the test program, so no file
    // has to lie beside it. A failed load ends the test here instead of failing row after row with
    // English texts.
    ASSERT_TRUE(translator.load(QStringLiteral(":/globalerror_zh_CN.qm"), QStringLiteral(":/")));
    // Qt keeps only a pointer to the translator, so the object must live until the lookups are
    // done.
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    expectTexts(true);
    // Without this the translator would stay in force until its destructor runs; removing it
    // leaves the process as the English test needs it, in whatever order the tests run.
    QCoreApplication::removeTranslator(&translator);
}

TEST(GlobalErrorTest, TranslatesUnderItsClassNameAsContext) {
    // The name includes the namespace, and tr() of a Q_OBJECT class searches under exactly this
    // string. Renaming the class or moving it to another namespace would miss the catalogue's
    // entries and fall back to English without any build error.
    EXPECT_STREQ(qv::GlobalError::staticMetaObject.className(), "qv::GlobalError");
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(":/globalerror_zh_CN.qm")));
    // The translator is not installed here but asked directly, so context and source text are both
    // spelled out and a miss gives an empty string instead of the English text.
    EXPECT_EQ(translator.translate("qv::GlobalError", "invalid token"), QStringLiteral("无效登录！"));
    // The one entry of another context the file carries.
    EXPECT_EQ(translator.translate("HttpServices", "unknown error"), QString::fromUtf8(kSupport));
}

} // namespace
