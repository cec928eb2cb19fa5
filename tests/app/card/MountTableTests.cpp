// The mount table's fields read as the paths they name: a card a desktop mounts under its
// label ("NO NAME") is found by the path the user chose.
#include <CaseName.h>
#include <MountTable.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
struct FieldCase
{
    const char* name;
    const char* field;
    const char* bytes;
};

void PrintTo (const FieldCase& fieldCase, std::ostream* out) { *out << fieldCase.name; }

class MountTableField : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P (MountTableField, ReadsAsTheBytesItStandsFor)
{
    EXPECT_EQ (MountTable::unescapedField (GetParam().field), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P (
    Fields,
    MountTableField,
    ::testing::Values (FieldCase{ "plain", "/media/me/CARD", "/media/me/CARD" },
                       FieldCase{ "space", "/media/me/NO\\040NAME", "/media/me/NO NAME" },
                       FieldCase{ "tabNewlineBackslash", "/m/a\\011b\\012c\\134d", "/m/a\tb\nc\\d" },
                       FieldCase{ "notThreeOctalDigits", "/m/a\\04", "/m/a\\04" },
                       FieldCase{ "notOctal", "/m/a\\089", "/m/a\\089" },
                       FieldCase{ "utf8Stays", "/media/me/\xe5\x8d\xa1", "/media/me/\xe5\x8d\xa1" }),
    qevtest::CaseName());

// A folder under a mount point with a space is held by that mount, not by the one above it.
TEST (MountTable, FindsTheMountOfAPathWithASpace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root here";

    qevtest::TempFolder temp;
    const auto point = temp.file ("NO NAME");
    ASSERT_TRUE (point.getChildFile ("inside").createDirectory());
    ASSERT_EQ (qevtest::runShell ("mount -t tmpfs qev-test-card " + point.getFullPathName().quoted()), 0);
    ASSERT_TRUE (point.getChildFile ("Album").createDirectory());

    const auto mount = MountTable::mountOf (point.getChildFile ("Album").getFullPathName().toStdString());
    qevtest::runShell ("umount " + point.getFullPathName().quoted());

    EXPECT_EQ (mount.type, "tmpfs");
    EXPECT_EQ (mount.device, "qev-test-card");
}
} // namespace
