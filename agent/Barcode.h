#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <memory>

class QAbstractButton;
class QButtonGroup;

namespace Ui {
class Barcode;
}

// The barcode settings page: whether a barcode is printed on the user's documents, its items, its
// position with a fine-tuning offset, and its size. The switch is stored at once; the rest when the
// user finishes the configuration, and only what changed.
class Barcode : public QWidget {
    Q_OBJECT

public:
    explicit Barcode(QWidget* parent = nullptr);
    ~Barcode() override;

    // Shows the values of the shared settings record.
    // stored: the record holds what settings.db holds. When the load failed it holds defaults,
    // which must not be written over the stored values.
    void showSettings(bool stored = true);

public slots:
    void barcodePosition(int id);
    void barcodeSize(int id);
    void SetcheckboxBarcodecontent();
    void onRetroDocChanged(int state);
    void onpushButton_barcodeClicked();

private:
    bool applyPosition(int id);
    void setOffsetRanges(const QString& horizontalHint, int xMinimum, int xMaximum,
                         const QString& verticalHint, int yMinimum, int yMaximum);
    void setControlsEnabled(bool enabled);
    QString joinedContent() const;
    // The content boxes in the order of the content keys.
    std::array<QAbstractButton*, 7> contentBoxes() const;

    QButtonGroup* positionGroup = nullptr;
    QButtonGroup* sizeGroup = nullptr;
    std::unique_ptr<Ui::Barcode> ui;
    std::array<QString, 7> contentParts;
    QString barContent;
    QString barPosition;
    QString barHor;
    QString barVer;
    QString barSize;
    bool contentChanged = false;
    bool positionChanged = false;
    bool horChanged = false;
    bool verChanged = false;
    bool sizeChanged = false;
    // Set while showSettings puts the stored values on the page.
    bool showingSettings = false;
    // Whether what showSettings puts on the page may be written back.
    bool writeShown = true;
};
