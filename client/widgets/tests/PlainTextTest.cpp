#include "widgets/PlainText.h"

#include "MarkupTexts.h"

#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// With a text of several lines and a "&", which the escaping must keep too.
QStringList texts() {
    return markupLikeTexts() << QStringLiteral("<b>a</b> & <i>b</i>\n<p>second line</p>");
}

TEST(PlainTextTest, ToolTipShowsTheTextAsItStands) {
    for (const QString& text : texts()) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(shownByAutoText(qv::plainToolTip(text)), text);
    }
    // A text that cannot be read as markup is left as it is.
    EXPECT_EQ(qv::plainToolTip(QStringLiteral("MFG:Ozmira;MDL:TX4460dn;")),
              QStringLiteral("MFG:Ozmira;MDL:TX4460dn;"));
}

TEST(PlainTextTest, AppendedParagraphsKeepTheirCharactersAndBuildNoMarkup) {
    QTextEdit edit;
    for (const QString& text : texts()) {
        qv::appendPlainParagraph(&edit, text);
    }
    qv::appendPlainParagraph(&edit, QString());
    const QStringList expected = texts() << QString();
    EXPECT_EQ(edit.toPlainText(), expected.join('\n'));
    // No image, link or heading was made of the texts.
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        EXPECT_EQ(block.blockFormat().headingLevel(), 0);
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            EXPECT_FALSE(fragment.fragment().charFormat().isImageFormat());
            EXPECT_FALSE(fragment.fragment().charFormat().isAnchor());
        }
    }
}

TEST(PlainTextTest, AppendingToAnEmptyPaneStartsNoEmptyParagraph) {
    QTextEdit edit;
    qv::appendPlainParagraph(&edit, QStringLiteral("<h1>x</h1>"));
    EXPECT_EQ(edit.document()->blockCount(), 1);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("<h1>x</h1>"));
}

} // namespace
