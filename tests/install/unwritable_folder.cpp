#include "tests/install/unwritable_folder.h"

#include "tests/install/test_support.h"

namespace fs = std::filesystem;

namespace test {

UnwritableFolder::UnwritableFolder(fs::path folder) : m_folder(std::move(folder))
{
    m_made = SetImmutable(m_folder, true);
}

// An immutable folder would outlive the test's temporary folder.
UnwritableFolder::~UnwritableFolder()
{
    if (m_made)
        SetImmutable(m_folder, false);
}

} // namespace test
