#pragma once

#include <QStringList>
#include <QTranslator>

class QApplication;

#include <memory>
#include <vector>

// Whether the first argument after the program name reads as the number 1.
bool needMemoryFromArguments(const QStringList& arguments);
// Makes <program folder>/../data and its database folder, with any missing parents, so that the
// settings database can be created there.
void makeDataFolders();
// Installs the catalogues of the resource bundle that load; the translators stay with the caller.
std::vector<std::unique_ptr<QTranslator>> loadTranslators(QApplication& app);
