#include "install/format/temporary_names.h"

#include <gtest/gtest.h>

namespace {

const char kId[] = "0123456789abcdef";

// The mending asks each temporary name of a killed install what it stands
// for, to compare it with what the journal recorded of that entry: only
// the names the installer makes are read, others stand for nothing.
TEST(TemporaryNames, AreReadBackAsTheEntryTheyStandFor)
{
    const struct {
        std::string name;
        std::optional<TemporaryKind> kind;
        unsigned n;
    } cases[] = {
        {NewContentName({}, kId, 0).string(), TemporaryKind::NewContent, 0},
        {NewContentName({}, kId, 12).string(), TemporaryKind::NewContent, 12},
        {KeptOldName({}, kId, 3).string(), TemporaryKind::KeptOld, 3},
        {UnfinishedCopyName(KeptOldName({}, kId, 3)).string(), TemporaryKind::UnfinishedCopy, 3},
        {".humwell-install-0123456789abcdef-new-07", std::nullopt, 0},
        {".humwell-install-0123456789abcdef-new-", std::nullopt, 0},
        {".humwell-install-0123456789abcdef-new-1x", std::nullopt, 0},
        {".humwell-install-0123456789abcdef-old-1-x", std::nullopt, 0},
        {".humwell-install-0123456789abcdef-new-1-copy", std::nullopt, 0},
        {".humwell-install-0123456789abcdef-new-99999999999", std::nullopt, 0},
        {".humwell-install-0123456789abcdef-kept-1", std::nullopt, 0},
        {NewContentName({}, "fedcba9876543210", 1).string(), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TemporaryName> read = ParseTemporaryName(c.name, kId);
        ASSERT_EQ(read.has_value(), c.kind.has_value());
        if (read) {
            EXPECT_EQ(read->kind, *c.kind);
            EXPECT_EQ(read->n, c.n);
        }
    }
}

} // namespace
