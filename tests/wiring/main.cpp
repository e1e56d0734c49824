// Entry of the wiring tests: the program's own application object (with its top-level catch)
// on the offscreen platform, and GoogleTest.
#include "shell/ProgramRoot.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    shell::ProgramApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
