/*
 * Keeps one list of printer models for the whole process and looks entries up in it. Both searches
 * go through findFirst, which walks the list in the order of adding and hands back a copy, so a
 * caller can't change an entry through the result.
 */
#include "SupportedModel.h"

#include <functional>

namespace {

QList<SupportedModel>& models() {
    static QList<SupportedModel> list;
    return list;
}

SupportedModel findFirst(const std::function<bool(const SupportedModel&)>& matches) {
    for (const SupportedModel& model : models()) {
        if (matches(model)) {
            return model;
        }
    }
    return SupportedModel();
}

} // namespace

bool SupportedModel::operator==(const SupportedModel& other) const {
    return vid_ == other.vid_ && pid_ == other.pid_ && model_ == other.model_ &&
           supportToner_ == other.supportToner_;
}

QList<SupportedModel> supportedModels() {
    return models();
}

void addSupportedModel(const SupportedModel& model) {
    models().append(model);
}

void clearSupportedModels() {
    models().clear();
}

SupportedModel findModelByVid(const QString& vid) {
    return findFirst([&](const SupportedModel& model) { return model.vid() == vid; });
}

// List order decides between overlapping names: with "P10" added before "P100", the text "P100
// series" yields the "P10" entry, so the longer name has to be added first.
SupportedModel findModelInText(const QString& text) {
    // An empty name would be found in every text and hide every later entry.
    return findFirst([&](const SupportedModel& model) {
        return !model.model().isEmpty() && text.contains(model.model(), Qt::CaseSensitive);
    });
}
