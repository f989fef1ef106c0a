/*
 * Asks the dialog's own questions through MessageBoxes. openFileName runs the dialog; Qt calls
 * accept() when the user confirms, and only a choice that passes its checks reaches
 * QFileDialog::accept(), which closes the dialog or enters a folder. Returning earlier leaves the
 * dialog open for another choice.
 */
#include "PlainFileDialog.h"

#include "MessageBoxes.h"

#include <QFileInfo>

namespace qv {

PlainFileDialog::PlainFileDialog(QWidget* parent, const QString& caption, const QString& start)
    : QFileDialog(parent, caption, start) {
    setOption(QFileDialog::DontUseNativeDialog);
    // accept() asks about replacing, so Qt's own question is off; otherwise the user would be
    // asked twice.
    setOption(QFileDialog::DontConfirmOverwrite);
}

QString PlainFileDialog::replaceQuestion() {
    return tr("%1 已存在。\n要替换它吗？");
}

QString PlainFileDialog::fileNotFoundText() {
    return tr("%1\n找不到文件。\n请确认文件名是否正确。");
}

QString PlainFileDialog::folderNotFoundText() {
    return tr("%1\n找不到文件夹。\n请确认文件夹名是否正确。");
}

QString PlainFileDialog::openFileName(QWidget* parent, const QString& caption, const QString& start,
                                      const QString& filter) {
    PlainFileDialog dialog(parent, caption, start);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return QString();
    }
    return dialog.selectedFiles().first();
}

void PlainFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) {
        QFileDialog::accept();
        return;
    }
    const QFileInfo chosen(files.first());
    MessageBoxRequest box;
    box.parent = this;
    box.title = windowTitle();
    if (acceptMode() == QFileDialog::AcceptSave) {
        // A folder is opened by the dialog itself.
        if (chosen.exists() && !chosen.isDir()) {
            box.icon = QMessageBox::Warning;
            box.text = replaceQuestion().arg(chosen.fileName());
            box.buttons = QStringList{tr("是"), tr("否")};
            // Index 0 is the yes button; no (1) and a closed box (-1) both go back to the dialog
            // with nothing accepted.
            if (MessageBoxes::show(box) != 0) {
                return;
            }
        }
    } else if (!chosen.exists()) {
        box.icon = QMessageBox::Warning;
        box.text = (fileMode() == QFileDialog::Directory ? folderNotFoundText() : fileNotFoundText())
                       .arg(chosen.fileName());
        box.buttons = QStringList{tr("确定")};
        MessageBoxes::show(box);
        // Stopping here also keeps QFileDialog::accept() from showing its own box for the missing
        // name.
        return;
    }
    QFileDialog::accept();
}

} // namespace qv
