/*
 * Loads the supported printer models from a JSON file and registers each named one through
 * addSupportedModel. The steps run in order: read the bytes, parse them, then walk the "models"
 * array.
 */
#include "StartupSettings.h"
#include "SupportedModel.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void logConfigLine(const char* what) {
    qDebug() << "[" << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
             << ", "
             << "readModels"
             << "]"
             << "readConfig:" << what;
}

} // namespace

// False means only that the file could not be read. A file that does not parse gives true with no
// model added, so true does not prove that there are models.
bool readModels(const QString& path) {
    QByteArray json;
    if (!readConfigFile(path, json)) {
        logConfigLine("The config file config file not found!");
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (document.isNull() || error.error != QJsonParseError::NoError) {
        logConfigLine("The config file error!");
        return true;
    }
    // A missing "models", or one that is not an array, becomes an empty array and the loop does
    // nothing.
    const QJsonArray models = document.object().value(QStringLiteral("models")).toArray();
    for (const QJsonValue& element : models) {
        // An element that is not an object becomes an empty object, so the name test below drops
        // it.
        const QJsonObject entry = element.toObject();
        // A nameless entry would be found in every make-and-model text.
        if (entry.value(QStringLiteral("model")).toString().isEmpty()) {
            logConfigLine("a model without a name is left out");
            continue;
        }
        SupportedModel model;
        model.setPid(entry.value(QStringLiteral("pid")).toString());
        model.setVid(entry.value(QStringLiteral("vid")).toString());
        model.setModel(entry.value(QStringLiteral("model")).toString());
        // toBool converts nothing: 1 or "true" in the file gives false, only a JSON true gives
        // true.
        model.setSupportToner(entry.value(QStringLiteral("supportToner")).toBool(false));
        addSupportedModel(model);
    }
    return true;
}
