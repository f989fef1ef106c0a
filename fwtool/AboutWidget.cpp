/*
 * Fills the about tab with fixed texts once, in the constructor, and makes the licence line a link
 * that opens the notice file in the desktop's own viewer.
 */
#include "AboutWidget.h"

#include "ui_AboutWidget.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

AboutWidget::AboutWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::AboutWidget>()) {
    ui->setupUi(this);
    ui->licenceLabel->setText(QStringLiteral("第三方模块版权信息"));
    QFont underlined;
    underlined.setUnderline(true);
    ui->licenceLabel->setFont(underlined);
    connect(ui->licenceLabel, &ActivityLabel::clicked, this,
            [] { QDesktopServices::openUrl(QUrl::fromLocalFile(licencePath())); });
    ui->versionLabel->setText(QStringLiteral("1.3.0-1+0"));
    ui->label_PRODUCT->setText(QStringLiteral("为Drusil系列打印机提供升级服务"));
    ui->productNameLabel->setText(QStringLiteral("Drusil系列 固件维护工具"));
    ui->label_Copyright->setText(QStringLiteral("版权所有 © Kelvadrin 科技有限公司"));
}

// Defaulted here because the unique_ptr's deleter needs Ui::AboutWidget complete, and the header
// only declares it.
AboutWidget::~AboutWidget() = default;

QString AboutWidget::licencePath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/LICENCE.txt");
}
