#pragma once

#include <QList>
#include <QString>

// A printer model the client programs accept, as config.json lists it.
class SupportedModel {
public:
    SupportedModel() = default;

    // Four lower-case hexadecimal digits each.
    QString vid() const { return vid_; }
    QString pid() const { return pid_; }
    QString model() const { return model_; }
    bool supportToner() const { return supportToner_; }
    void setVid(const QString& vid) { vid_ = vid; }
    void setPid(const QString& pid) { pid_ = pid; }
    void setModel(const QString& model) { model_ = model; }
    void setSupportToner(bool supportToner) { supportToner_ = supportToner; }

    bool operator==(const SupportedModel& other) const;

private:
    QString vid_;
    QString pid_;
    QString model_;
    bool supportToner_ = false;
};

// The process-wide list, filled once at start-up and read afterwards; it has no lock.
QList<SupportedModel> supportedModels();
void addSupportedModel(const SupportedModel& model);
// Empties the list, for a program that reads models files one after another (a fuzz target).
void clearSupportedModels();
// The first entry with this vid, or a default record.
SupportedModel findModelByVid(const QString& vid);
// The first entry whose model occurs in text (case-sensitive), or a default record. An entry
// without a model name matches no text.
SupportedModel findModelInText(const QString& text);
