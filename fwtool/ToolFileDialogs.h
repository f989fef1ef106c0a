#pragma once

#include <QString>

#include <functional>

class QWidget;

// The tool's file-open dialog. A test installs a handler in its place so that flows run unattended.
class ToolFileDialogs {
public:
    // (parent, caption, start path, name filter) -> the chosen path, empty when cancelled.
    using Handler = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& startPath,
                                   const QString& filter);
    // Replaces the real dialog; an empty handler brings it back. Returns the handler it replaced.
    static Handler setHandler(Handler handler);
};

// Installs a handler for one scope and puts the previous one back when it ends.
class ScopedFileDialogHandler {
public:
    explicit ScopedFileDialogHandler(ToolFileDialogs::Handler handler)
        : previous_(ToolFileDialogs::setHandler(std::move(handler))) {}
    ~ScopedFileDialogHandler() { ToolFileDialogs::setHandler(std::move(previous_)); }
    ScopedFileDialogHandler(const ScopedFileDialogHandler&) = delete;
    ScopedFileDialogHandler& operator=(const ScopedFileDialogHandler&) = delete;

private:
    ToolFileDialogs::Handler previous_;
};
