#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class IpAddrEdit;
}

// A four-part IPv4 editor of the settings pages, the white list and the log views. Typing keeps
// each part to the address form (isIpv4Address); a text set from elsewhere is shown as it is, and
// callers test the whole text before they use it.
class IpAddrEdit : public QWidget {
    Q_OBJECT

public:
    explicit IpAddrEdit(QWidget* parent = nullptr);
    ~IpAddrEdit() override;

    // "%1.%2.%3.%4" of the four parts; an empty editor gives "...".
    QString text() const;
    // Splits at "." into the parts: a missing field empties its part, the fourth part takes the
    // rest. Nothing is cut or checked: text() gives back what was set.
    void setText(const QString& text);

    void setPartsStyleSheet(const QString& styleSheet);
    void setEditable(bool editable);
    void setEditEnabled(bool enabled);

    void setSelectedStyle();
    void setEnabledStyle();
    void setDisabledStyle();

signals:
    // The address with one blank before and after.
    void textchanged(const QString& text);
    void textedited(const QString& text);
    // A mouse press on any part.
    void editClick();

private slots:
    void textchangedslot(const QString& text);
    void texteditedslot(const QString& text);

private:
    QString paddedText() const;
    void applyFrameStyle(const QString& frameColour, const QString& partRule, const QString& firstRule,
                         const QString& lastRule);

    std::unique_ptr<Ui::IpAddrEdit> ui;
    const QString borderColor = QStringLiteral("#A6B5B8");
    const QString selectedBorderColor = QStringLiteral("#0000ff");
    const int borderRadius = 3;
};
