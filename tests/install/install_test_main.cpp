#include <gtest/gtest.h>
#include <wx/init.h>

#include "tests/install/killed_install.h"
#include "tests/install/test_support.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return 1;
    test::FailTestsOnToolkitAsserts();
#ifdef _WIN32
    // Started again by a kill test, to run one install that ends part-way.
    if (int exitCode = 0; test::RunAsKilledInstall(exitCode))
        return exitCode;
#endif
    return RUN_ALL_TESTS();
}
