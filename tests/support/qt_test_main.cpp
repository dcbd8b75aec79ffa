// main() of the GoogleTest programs that need a QApplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ui/player_font.h"

int main(int argc, char** argv) {
    // Test discovery runs these programs at build time, without the tests' environment.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ui::ApplyPlayerFont();  // as the composition root does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
