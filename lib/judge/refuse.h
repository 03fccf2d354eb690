// A failure that is no verdict on the medium: the call is wrong, the medium
// cannot be tried, or the judge's own work failed. The judge then ends with
// exit status 2 and the cause on standard error.
#pragma once

#include <string>

// The name that every message of the judge begins with.
constexpr char JudgeName[] = "try-judge.exe";

struct CannotTry {
    std::string cause;
};

[[noreturn]] inline void Refuse(const std::string& cause)
{
    throw CannotTry{cause};
}
