#pragma once
// The main of a test program of Setwright's windows on a window-managed display of its own, with
// Setwright's application object, its result texts and pages, and the shipped models file.

#include "ProgramPages.h"
#include "SetwrightApp.h"
#include "SetwrightTestSupport.h"
#include "WindowManagedDisplay.h"

#include <gtest/gtest.h>

#include <QTranslator>

inline int runSetwrightOnDisplay(const char* program, int& argc, char** argv, WindowManagedDisplay*& screen) {
    ::testing::InitGoogleTest(&argc, argv);
    return runOnDisplay(program, screen, [&] {
        SetwrightApp app(argc, argv);
        QTranslator errorTexts;
        if (errorTexts.load(QStringLiteral(":/globalerror_zh_CN.qm"))) {
            app.installTranslator(&errorTexts);
        }
        installShippedConfig(QStringLiteral(SHIPPED_CONFIG));
        addProgramPages();
        return RUN_ALL_TESTS();
    });
}
