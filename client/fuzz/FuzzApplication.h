#pragma once

// What the fuzz targets of Qt code share.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The application object, made once before the first input, on Qt's offscreen platform. It stays
// reachable until exit, so LeakSanitizer does not count it.
inline void startFuzzApplication(bool widgets) {
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = nullptr;
    if (application != nullptr) {
        return;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Parsers log every input; the fuzzer's own output is what counts.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false;*.critical=false");
    application = widgets ? new QApplication(argc, argv) : new QCoreApplication(argc, argv);
}

// An input as the file a reader opens; a file that cannot be written ends the run.
inline void writeFuzzFile(const QString& path, const uint8_t* data, size_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
            static_cast<qint64>(size)) {
        std::abort();
    }
}
