#pragma once

// The firmware tool's program folder for a fuzz target: a temporary folder with the shipped
// config.ini, which the tool's readers take as the folder beside the program.
#include "FuzzApplication.h"
#include "ToolConfig.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

inline QTemporaryDir& fuzzProgramFolder() {
    // Removed at exit with everything in it.
    static std::unique_ptr<QTemporaryDir> folder;
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        if (!folder->isValid() || !QFile::copy(QStringLiteral(QV_TOOL_CONFIG_INI),
                                               folder->filePath(QStringLiteral("config.ini")))) {
            std::abort();
        }
        setToolProgramDir(folder->path());
    }
    return *folder;
}
