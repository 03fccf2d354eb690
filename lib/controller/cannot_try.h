// The run cannot go on, and it is the caller's fault or the machine's, never
// the medium's: status 2, with one line a cause (shown as given: the thrower
// escapes what came from a medium).
#pragma once

#include <string>
#include <vector>

struct CannotTry {
    std::vector<std::string> lines;
    bool usage = false;
};

[[noreturn]] inline void Refuse(std::vector<std::string> lines)
{
    throw CannotTry{std::move(lines), false};
}

[[noreturn]] inline void RefuseUsage(const std::string& line)
{
    throw CannotTry{{line}, true};
}
