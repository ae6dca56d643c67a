#include <gtest/gtest.h>
#include <wx/init.h>

#include "tests/install/test_support.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    test::FailTestsOnToolkitAsserts();
    return RUN_ALL_TESTS();
}
