/*
 * Sends each file-open request to the installed handler, or to PlainFileDialog while none is set.
 */
#include "ToolFileDialogs.h"

#include "widgets/PlainFileDialog.h"

namespace {

ToolFileDialogs::Handler& currentHandler() {
    static ToolFileDialogs::Handler handler;
    return handler;
}

} // namespace

QString ToolFileDialogs::getOpenFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                         const QString& filter) {
    if (currentHandler()) {
        return currentHandler()(parent, caption, startPath, filter);
    }
    return qv::PlainFileDialog::openFileName(parent, caption, startPath, filter);
}

ToolFileDialogs::Handler ToolFileDialogs::setHandler(Handler handler) {
    // After the swap the parameter holds the replaced handler, which the caller needs to restore
    // it.
    std::swap(handler, currentHandler());
    return handler;
}
