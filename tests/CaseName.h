#pragma once

#include <gtest/gtest.h>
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

} // namespace qevtest
