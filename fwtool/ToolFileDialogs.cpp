#include "ToolFileDialogs.h"

#include <QFileDialog>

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
    return QFileDialog::getOpenFileName(parent, caption, startPath, filter);
}

ToolFileDialogs::Handler ToolFileDialogs::setHandler(Handler handler) {
    std::swap(handler, currentHandler());
    return handler;
}
