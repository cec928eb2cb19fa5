/*
 * Pins down the return values of ConfigLoader::loadConfig, which serves both as a size query and
 * as a read. Each test writes small files into a folder of its own and calls loadConfig with a
 * name relative to the static fullpath. That path is shared state, so the fixture sets it before
 * each test and clears it afterwards.
 */
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <juce_myModule/juce_myModule.h>

#include <array>

namespace
{
using juce::ConfigLoader;

/** A per-user data folder of its own, with ConfigLoader pointed at it. */
class ConfigLoading : public ::testing::Test
{
protected:
    void SetUp() override { ConfigLoader::fullpath = folder.get().getFullPathName() + "/"; }
    void TearDown() override { ConfigLoader::fullpath = {}; }

    void writeFile (const juce::String& name, const std::string& bytes) const
    {
        // replaceWithData deletes the file for no bytes, so the file is created first.
        ASSERT_TRUE (folder.file (name).create());

        if (!bytes.empty())

        {
            ASSERT_TRUE (folder.file (name).replaceWithData (bytes.data(), bytes.size()));
        }
    }

    qevtest::TempFolder folder;
};

TEST_F (ConfigLoading, AnswersTheSizeOfAFile)
{
    writeFile ("config.json", std::string (839, 'x'));
    writeFile ("empty.json", "");

    // Without a buffer, zero or a negative size asks for the file's length, so 0 here means an
    // empty file and not a missing one.
    for (const int size : { 0, -1, std::numeric_limits<int>::min() })
    {
        EXPECT_EQ (ConfigLoader::loadConfig (nullptr, size, "config.json"), 839) << size;
        EXPECT_EQ (ConfigLoader::loadConfig (nullptr, size, "empty.json"), 0) << size;
    }
}

TEST_F (ConfigLoading, AnswersMinusOneForNothingAndForAFolder)
{
    // A folder that bears the file's name must count as missing, not as a file of some size.
    ASSERT_TRUE (folder.file ("config.json").createDirectory());
    std::array<char, 16> buffer{};

    for (const auto* name : { "config.json", "missing.json" })
    {
        EXPECT_EQ (ConfigLoader::loadConfig (nullptr, -1, name), -1) << name;
        EXPECT_EQ (ConfigLoader::loadConfig (buffer.data(), (int) buffer.size(), name), -1) << name;
    }
}

TEST_F (ConfigLoading, ReadsAtMostTheGivenNumberOfBytes)
{
    writeFile ("config.json", "0123456789");

    std::array<char, 16> buffer;
    // The filler shows how far a read went: after 4 bytes the other twelve places still hold '#',
    // so no terminator is added.
    buffer.fill ('#');
    EXPECT_EQ (ConfigLoader::loadConfig (buffer.data(), 4, "config.json"), 4);
    EXPECT_EQ (std::string (buffer.data(), buffer.size()), "0123############");

    buffer.fill ('#');
    // Asking for 16 bytes of a 10-byte file returns the 10 that were read.
    EXPECT_EQ (ConfigLoader::loadConfig (buffer.data(), (int) buffer.size(), "config.json"), 10);
    EXPECT_EQ (std::string (buffer.data(), buffer.size()), "0123456789######");
}

TEST_F (ConfigLoading, ReadingAnEmptyFileOrIntoNoBufferGivesZero)
{
    writeFile ("empty.json", "");
    writeFile ("config.json", "{}");
    std::array<char, 4> buffer{};

    EXPECT_EQ (ConfigLoader::loadConfig (buffer.data(), (int) buffer.size(), "empty.json"), 0);
    // A positive size makes this a read rather than a size query, so the null buffer gives 0 and
    // not the length 2.
    EXPECT_EQ (ConfigLoader::loadConfig (nullptr, 2, "config.json"), 0);
}

// The panel's path ends with a slash, which loadConfig doubles; both spellings must work.
TEST_F (ConfigLoading, FindsTheFileWithOrWithoutTheFinalSlash)
{
    writeFile ("config.json", "{}");

    ConfigLoader::fullpath = folder.get().getFullPathName();
    EXPECT_EQ (ConfigLoader::loadConfig (nullptr, -1, "config.json"), 2);

    ConfigLoader::fullpath = folder.get().getFullPathName() + "/";
    EXPECT_EQ (ConfigLoader::loadConfig (nullptr, -1, "config.json"), 2);
}
} // namespace
