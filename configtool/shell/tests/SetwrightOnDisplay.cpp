/*
 * Runs a whole Google Test run inside one callback handed to runOnDisplay, so the application
 * object and its translator are made within that callback and end with it.
 */
#include "SetwrightOnDisplay.h"

#include "ProgramPages.h"
#include "SetwrightApp.h"
#include "SetwrightTestSupport.h"
#include "WindowManagedDisplay.h"

#include <gtest/gtest.h>

#include <QTranslator>

int runSetwrightOnDisplay(const char* program, WindowManagedDisplay*& shown, int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return runOnDisplay(program, shown, [&] {
        SetwrightApp app(argc, argv);
        // Declared after app, so it is destroyed while the application object still exists.
        QTranslator errorTexts;
        if (errorTexts.load(QStringLiteral(":/globalerror_zh_CN.qm"))) {
            app.installTranslator(&errorTexts);
        }
        installShippedConfig(QStringLiteral(SHIPPED_CONFIG));
        addProgramPages();
        return RUN_ALL_TESTS();
    });
}
