#include <gtest/gtest.h>
#include <QevResources.h>
#include <juce_core/juce_core.h>

// The embedded tables are the program's own texts; their sizes are part of the contract.
TEST (EmbeddedResources, HaveTheirExactSizes)
{
    EXPECT_EQ (QevResources::english_txtSize, 1065);
    EXPECT_EQ (QevResources::chinese_simplified_txtSize, 1140);
    EXPECT_EQ (QevResources::chinese_traditional_txtSize, 1104);
    EXPECT_EQ (QevResources::config_jsonSize, 840);
}
