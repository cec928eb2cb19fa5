#pragma once

#include <gtest/gtest.h>
#include <cctype>
#include <string>

namespace qevtest
{

/** Names each case of a parameterised suite after its `name` member, so that ctest and a
    failure report say which case it was.
*/
struct CaseName
{
    template <typename Case>
    std::string operator() (const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

/** A case's description in words ("past the duration") as a test name ("PastTheDuration"). */
inline std::string nameFromWords (const std::string& words)
{
    std::string name;
    bool wordStarts = true;

    for (const auto c : words)
    {
        if (std::isalnum ((unsigned char) c) == 0)
        {
            wordStarts = true;
            continue;
        }

        name += wordStarts ? (char) std::toupper ((unsigned char) c) : c;
        wordStarts = false;
    }

    return name;
}

} // namespace qevtest
