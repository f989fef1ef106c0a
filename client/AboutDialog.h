#pragma once

#include <QDialog>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>

class QGridLayout;
namespace Ui {
class AboutDialog;
}

// The windowed programs' about box: label and value rows chosen by the caller, then the line that
// opens the licence notices of the components the programs use. Closing only hides it.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // Call once: one row per (label, value) pair, in order, then the licence line.
    void setContent(const QVector<QPair<QString, QString>>& items);
    void openLicenceFile();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onButtonCloseClicked();

private:
    std::unique_ptr<Ui::AboutDialog> ui_;
    QGridLayout* layout_;
};

// The text broken into at most maxLines lines that fit the label's width less one pixel; text that
// does not fit ends in "...".
QString elideText(const QWidget* label, int maxLines, const QString& text);
