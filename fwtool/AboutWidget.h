#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class AboutWidget;
}

// The about tab: product, description, version, rights notice and the licence line.
class AboutWidget : public QWidget {
    Q_OBJECT

public:
    explicit AboutWidget(QWidget* parent = nullptr);
    ~AboutWidget() override;

    // The licence notice beside the program.
    static QString licencePath();

private:
    std::unique_ptr<Ui::AboutWidget> ui;
};
