// Qt's file dialog asks its questions through the message-box seam, with the file's name as plain
// text, and goes on only as the answer says.

#include "widgets/PlainFileDialog.h"
#include "widgets/MessageBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The handler records each request here and returns answer, the index of the button to choose; the
// test resets both before each case.
struct Asked {
    std::vector<qv::MessageBoxRequest> boxes;
    int answer = 0;
};

TEST(PlainFileDialogTest, QuestionsGoThroughTheSeamAndTheAnswerDecides) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The tags and the "&amp;" would change or vanish if the name were read as markup.
    const QString markup = QStringLiteral("<b>report<img src=x>&amp;.csv");
    QFile existing(folder.filePath(markup));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // Declared before the handler, which holds a reference to it.
    Asked asked;
    qv::ScopedMessageBoxHandler handler([&asked](const qv::MessageBoxRequest& request) {
        asked.boxes.push_back(request);
        return asked.answer;
    });

    // An empty question means that no box may appear. The answer is then never asked for: saving a
    // new file carries 1, the refusal in the replace case, and is still accepted.
    struct Case {
        const char* what;
        QFileDialog::AcceptMode mode;
        QFileDialog::FileMode fileMode;
        QString name;
        int answer;
        QString question;
        bool accepted;
    };
    // The cases with a missing file or folder answer 0 and still end rejected, so that box only
    // informs, whereas for replacing 0 means go on.
    const Case cases[] = {
        {"replace: no", QFileDialog::AcceptSave, QFileDialog::AnyFile, markup, 1,
         qv::PlainFileDialog::replaceQuestion().arg(markup), false},
        {"replace: yes", QFileDialog::AcceptSave, QFileDialog::AnyFile, markup, 0,
         qv::PlainFileDialog::replaceQuestion().arg(markup), true},
        {"save a new file", QFileDialog::AcceptSave, QFileDialog::AnyFile, QStringLiteral("new.csv"), 1,
         QString(), true},
        {"open a missing file", QFileDialog::AcceptOpen, QFileDialog::ExistingFile,
         QStringLiteral("<i>gone&lt;.bin"), 0,
         qv::PlainFileDialog::fileNotFoundText().arg(QStringLiteral("<i>gone&lt;.bin")), false},
        {"open a file there", QFileDialog::AcceptOpen, QFileDialog::ExistingFile, markup, 0, QString(), true},
        {"a missing folder", QFileDialog::AcceptOpen, QFileDialog::Directory, QStringLiteral("<u>none&gt;"),
         0, qv::PlainFileDialog::folderNotFoundText().arg(QStringLiteral("<u>none&gt;")), false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        asked.boxes.clear();
        asked.answer = entry.answer;
        qv::PlainFileDialog dialog(nullptr, QStringLiteral("请选择保存文件位置"), folder.path());
        dialog.setAcceptMode(entry.mode);
        dialog.setFileMode(entry.fileMode);
        dialog.selectFile(folder.filePath(entry.name));
        // Sets a known result, so Accepted afterwards can only come from the accept() call below.
        dialog.setResult(QDialog::Rejected);
        // Called directly, without exec(): the handler answers at once, so no modal loop is
        // needed.
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, entry.accepted);
        if (entry.question.isEmpty()) {
            EXPECT_TRUE(asked.boxes.empty());
            continue;
        }
        // An ASSERT, because the lines below index the first box.
        ASSERT_EQ(asked.boxes.size(), 1u);
        EXPECT_EQ(asked.boxes[0].text, entry.question);
        EXPECT_EQ(asked.boxes[0].title, QStringLiteral("请选择保存文件位置"));
        EXPECT_EQ(asked.boxes[0].parent, &dialog);
    }
}

} // namespace
