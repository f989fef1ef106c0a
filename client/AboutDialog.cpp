/*
 * Builds the about box and, apart from it, breaks text into lines by measuring it in the label's
 * font. The constructor runs setupUi and creates the grid, which setContent then fills with rows.
 * The box stays alive when closed, since a close is turned into a hide.
 */
#include "AboutDialog.h"

#include "ActivityLabel.h"
#include "ui_AboutDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QStringList>
#include <QUrl>

namespace {

const QString kEllipsis = QStringLiteral("...");

} // namespace

QString elideText(const QWidget* label, int maxLines, const QString& text) {
    if (maxLines <= 0) {
        return QString();
    }
    const QFontMetrics metrics(label->font());
    if (maxLines == 1) {
        return metrics.elidedText(text, Qt::ElideRight, label->width());
    }
    const int limit = label->width() - 1;
    QStringList lines;
    QString rest = text;
    int i = 0;
    while (i < rest.size()) {
        if (metrics.horizontalAdvance(rest.left(i)) > limit) {
            // The character that overflowed stays on the line.
            lines.append(rest.left(i));
            if (lines.size() == maxLines) {
                break;
            }
            rest.remove(0, i);
            if (rest.size() < 2) {
                break;
            }
            i = 1;
        } else {
            ++i;
        }
    }
    if (lines.size() < maxLines && !rest.isEmpty()) {
        lines.append(rest);
    }
    // The loop measures only prefixes, never the whole rest, so an overlong rest is caught here.
    // With a limit of 50 and ten pixels a character, dots included, a rest of six characters
    // becomes two and "...".
    if (metrics.horizontalAdvance(rest) > limit && !lines.isEmpty()) {
        QString last = lines.last() + kEllipsis;
        while (metrics.horizontalAdvance(last) > limit && last.size() > kEllipsis.size()) {
            last.remove(last.size() - kEllipsis.size() - 1, 1);
        }
        lines.last() = last;
    }
    return lines.join(QLatin1Char('\n'));
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::AboutDialog>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    layout_ = new QGridLayout(this);
    // Expanding spacers in columns 0 and 3 hold the two content columns in the middle.
    layout_->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
    layout_->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 3);
}

// Defaulted here, where ui_AboutDialog.h has made Ui::AboutDialog complete; unique_ptr cannot
// delete it otherwise.
AboutDialog::~AboutDialog() = default;

void AboutDialog::setContent(const QVector<QPair<QString, QString>>& items) {
    int row = 1;
    for (const auto& item : items) {
        auto* label = new QLabel(item.first);
        auto* value = new QLabel(item.second);
        // Measured at the width a label has before a layout places it.
        value->setText(elideText(value, 2, item.second));
        layout_->addWidget(label, row, 1);
        layout_->addWidget(value, row, 2);
        ++row;
    }
    auto* link = new ActivityLabel(this);
    link->setText(tr("第三方模块版权信息"));
    QFont font = QApplication::font();
    font.setUnderline(true);
    link->setFont(font);
    link->setCursor(Qt::PointingHandCursor);
    layout_->addWidget(link, row, 2);
    connect(link, &ActivityLabel::clicked, this, &AboutDialog::openLicenceFile);
}

void AboutDialog::openLicenceFile() {
    // Relative to the program's own directory, so the working directory does not matter.
    const QString path =
        QApplication::applicationDirPath() + QStringLiteral("/../data/") + QStringLiteral("LICENCE.txt");
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void AboutDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Minimum and maximum both become the size just given, so the user cannot drag another.
    setFixedSize(size());
}

void AboutDialog::closeEvent(QCloseEvent* event) {
    hide();
    // Ignoring the event refuses the close, so the dialog and its rows survive to be shown again.
    event->ignore();
}

void AboutDialog::onButtonCloseClicked() {
    close();
}
