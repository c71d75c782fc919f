// SPDX-License-Identifier: MIT
// One application for every window test, on the offscreen platform.
#include <QApplication>
#include <gtest/gtest.h>

#include "gui/translator.h"
#include "views/qt/type_icons.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    duskmap::ChooseIconTheme();
    duskmap::InstallTranslators();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
