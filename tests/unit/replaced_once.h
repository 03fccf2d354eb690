// The text of a good record or account with one piece changed, for the
// tables of what a strict reader must refuse.
#pragma once

#include <gtest/gtest.h>

#include <string>

// text with its first from replaced by to; a from that text does not hold
// fails the test that asked, so that no row passes by changing nothing.
inline std::string ReplacedOnce(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}
