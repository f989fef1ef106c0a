// The main of the tests that need Setwright's own application object.

#include "SetwrightApp.h"

#include <gtest/gtest.h>

#include <QTranslator>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    ::testing::InitGoogleTest(&argc, argv);
    SetwrightApp app(argc, argv);
    // The result texts in the language the users see.
    QTranslator errorTexts;
    if (errorTexts.load(QStringLiteral(":/globalerror_zh_CN.qm"))) {
        app.installTranslator(&errorTexts);
    }
    return RUN_ALL_TESTS();
}
