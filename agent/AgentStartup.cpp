/*
 * Gives the program's start three independent steps: reading the first argument, making the data
 * folders and installing the translations.
 */
#include "AgentStartup.h"

#include "LocalDatabase.h"
#include "StartupSettings.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QTranslator>

bool needMemoryFromArguments(const QStringList& arguments) {
    // toInt gives 0 for text that is not a number, so such an argument reads as false, while "01"
    // still counts.
    return arguments.size() > 1 && arguments.at(1).toInt() == 1;
}

void makeDataFolders() {
    // The settings database is shared by the data group and no one else, like Setwright's.
    makeSharedFolder(dataFolderPath() + QStringLiteral("database"));
}

std::vector<std::unique_ptr<QTranslator>> loadTranslators(QApplication& app) {
    static const struct {
        const char* file;
        const char* message;
    } catalogues[] = {
        {"qt_zh_CN.qm", "qt_zh_CN loaded"},
        {"httpservices_zh_CN.qm", "httpservices lang loaded"},
        {"widgets.qm", "widgets lang loaded"},
    };
    std::vector<std::unique_ptr<QTranslator>> installed;
    for (const auto& catalogue : catalogues) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QLatin1String(catalogue.file), QStringLiteral(":/"))) {
            // The application keeps a plain pointer, and a translator that is destroyed takes its
            // texts out again. The returned vector must therefore live as long as the translations
            // are needed.
            app.installTranslator(translator.get());
            qDebug() << catalogue.message;
            installed.push_back(std::move(translator));
        }
    }
    return installed;
}
