#pragma once

#include <QString>

// The user's barcode and feature settings, one record per process, held by the printer context
// registry. The settings window fills it from settings.db; its pages read and change it.
class ClientSettings {
public:
    QString getBarContent() const { return barContent; }
    void setBarContent(QString value) { barContent = std::move(value); }
    QString getBarPosition() const { return barPosition; }
    void setBarPosition(QString value) { barPosition = std::move(value); }
    QString getBarHor() const { return barHor; }
    void setBarHor(QString value) { barHor = std::move(value); }
    QString getBarVer() const { return barVer; }
    void setBarVer(QString value) { barVer = std::move(value); }
    QString getBarSize() const { return barSize; }
    void setBarSize(QString value) { barSize = std::move(value); }
    bool getIllegaLcon() const { return illegaLcon; }
    void setIllegaLcon(bool value) { illegaLcon = value; }
    bool getRetroDoc() const { return retroDoc; }
    void setRetroDoc(bool value) { retroDoc = value; }

private:
    QString barContent;
    QString barPosition;
    QString barHor;
    QString barVer;
    QString barSize;
    bool illegaLcon = false;
    bool retroDoc = false;
};
