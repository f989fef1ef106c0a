#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qv::logs {

// One file dialog: what it asks and, answered, the chosen path and name filter.
struct FileDialogRequest {
    enum Kind { SaveFile, ExistingDirectory };
    Kind kind = SaveFile;
    QWidget* parent = nullptr;
    QString caption;
    // The proposed file name (SaveFile) or the start folder (ExistingDirectory).
    QString start;
    QStringList nameFilters;
};

struct FileDialogAnswer {
    // Null when the dialog was cancelled.
    QString path;
    QString selectedFilter;
};

// The log views' file dialogs, so that a test can answer them unattended.
class FileDialogs {
public:
    using Handler = std::function<FileDialogAnswer(const FileDialogRequest&)>;
    static FileDialogAnswer show(const FileDialogRequest& request);
    // Returns the handler it replaced; an empty handler brings the real dialogs back.
    static Handler setHandler(Handler handler);
    // Every file dialog open now answers as cancelled whatever is chosen in it from here on; closing
    // the dialogs is the caller's.
    static void cancelOpen();
};

class ScopedFileDialogHandler {
public:
    explicit ScopedFileDialogHandler(FileDialogs::Handler handler)
        : previous_(FileDialogs::setHandler(std::move(handler))) {}
    ~ScopedFileDialogHandler() { FileDialogs::setHandler(std::move(previous_)); }
    ScopedFileDialogHandler(const ScopedFileDialogHandler&) = delete;
    ScopedFileDialogHandler& operator=(const ScopedFileDialogHandler&) = delete;

private:
    FileDialogs::Handler previous_;
};

} // namespace qv::logs
