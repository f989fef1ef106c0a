#pragma once

#include <QFileDialog>

namespace qv {

// Qt's file dialog, whose own questions (replace a file that exists, a name that is not there) are
// asked through the message-box seam instead of Qt's boxes, which read a file name as markup. Always
// Qt's own dialog: a desktop's native one would ask in its own way, past the seam.
class PlainFileDialog : public QFileDialog {
    Q_OBJECT

public:
    PlainFileDialog(QWidget* parent, const QString& caption, const QString& start);

    // The texts of the questions; %1 is the file's name.
    static QString replaceQuestion();
    static QString fileNotFoundText();
    static QString folderNotFoundText();

    // The chosen path, or a null text when cancelled.
    static QString openFileName(QWidget* parent, const QString& caption, const QString& start,
                                const QString& filter);

public slots:
    void accept() override;
};

} // namespace qv
