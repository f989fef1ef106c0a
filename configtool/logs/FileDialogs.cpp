/*
 * Asks the user for a file or folder through a real dialog, or through an installed handler that
 * answers in its place. The handler and a cancellation counter are shared by the whole process,
 * and show compares the counter before and after the dialog to decide whether its answer still
 * counts.
 */
#include "FileDialogs.h"

#include "widgets/PlainFileDialog.h"

#include <QCoreApplication>

namespace qv::logs {

namespace {

FileDialogs::Handler& installedHandler() {
    static FileDialogs::Handler handler;
    return handler;
}

// How many times the open dialogs were cancelled; GUI thread only.
unsigned& cancellations() {
    static unsigned count = 0;
    return count;
}

// A rejected dialog leaves the path null. For a folder the name filter stays empty too.
FileDialogAnswer showRealDialog(const FileDialogRequest& request) {
    FileDialogAnswer answer;
    qv::PlainFileDialog dialog(request.parent, request.caption, request.start);
    if (request.kind == FileDialogRequest::ExistingDirectory) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            answer.path = dialog.selectedFiles().first();
        }
        return answer;
    }
    dialog.setNameFilters(request.nameFilters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setLabelText(QFileDialog::Accept, QCoreApplication::translate("LogView", "确定"));
    dialog.setLabelText(QFileDialog::Reject, QCoreApplication::translate("LogView", "取消"));
    dialog.selectFile(request.start);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        answer.path = dialog.selectedFiles().first();
        answer.selectedFilter = dialog.selectedNameFilter();
    }
    return answer;
}

} // namespace

FileDialogAnswer FileDialogs::show(const FileDialogRequest& request) {
    // A copy, so that replacing the handler while it runs does not destroy the function being
    // executed.
    const Handler handler = installedHandler();
    const unsigned cancelledBefore = cancellations();
    FileDialogAnswer answer = handler ? handler(request) : showRealDialog(request);
    // If the count was 3 at the start and cancelOpen made it 4 meanwhile, the answer is dropped.
    // One increment cancels nested dialogs together, and a later one starts from 4.
    return cancellations() == cancelledBefore ? answer : FileDialogAnswer();
}

void FileDialogs::cancelOpen() {
    ++cancellations();
}

FileDialogs::Handler FileDialogs::setHandler(Handler handler) {
    Handler previous = std::move(installedHandler());
    // A moved-from std::function has an unspecified value, so it must be assigned before anyone
    // calls it.
    installedHandler() = std::move(handler);
    return previous;
}

} // namespace qv::logs
