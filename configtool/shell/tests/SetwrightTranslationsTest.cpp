/*
 * Checks that texts from Qt's own classes come out in Chinese once the three catalogues are
 * installed. Qt asks the translator installed last first, so the order in SetUp() decides which
 * catalogue wins when several hold the same text.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTextEdit>
#include <QTranslator>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Installs the bundle's three translators in Setwright's order for one test.
class SetwrightTranslations : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {":/globalerror_zh_CN.qm", ":/qt_zh_CN.qm", ":/widgets.qm"}) {
            auto translator = std::make_unique<QTranslator>();
            // The second argument is the folder where Qt looks for further catalogues that a
            // loaded one names.
            ASSERT_TRUE(translator->load(QString::fromLatin1(file), QStringLiteral(":/"))) << file;
            QCoreApplication::installTranslator(translator.get());
            // Installing does not pass ownership, so the fixture keeps each translator alive.
            // Moving the pointer leaves the object's address unchanged, and a failed load adds
            // nothing for TearDown() to remove.
            translators_.push_back(std::move(translator));
        }
    }
    void TearDown() override {
        for (auto& translator : translators_) {
            QCoreApplication::removeTranslator(translator.get());
        }
    }

    // Takes ownership of the menu, which createStandardContextMenu() leaves to its caller. An
    // empty menu gives an empty string.
    static QString firstActionText(QMenu* menu) {
        std::unique_ptr<QMenu> owned(menu);
        return owned->actions().value(0) ? owned->actions().value(0)->text() : QString();
    }

    std::vector<std::unique_ptr<QTranslator>> translators_;
};

TEST_F(SetwrightTranslations, QtCatalogueLoadsWithTheCataloguesItNames) {
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
}

TEST_F(SetwrightTranslations, LineEditAndTextFieldMenusTakeTheOwnWidgetTexts) {
    QLineEdit lineEdit;
    QTextEdit textEdit;
    // Compares only the beginning, since Qt may add a shortcut letter or key after the words.
    EXPECT_TRUE(firstActionText(lineEdit.createStandardContextMenu()).startsWith(QStringLiteral("取消")));
    EXPECT_TRUE(firstActionText(textEdit.createStandardContextMenu()).startsWith(QStringLiteral("撤销")));
    EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "Copy &Link Location"),
              QStringLiteral("复制链接地址"));
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Select All"), QStringLiteral("选择全部"));
}

} // namespace
