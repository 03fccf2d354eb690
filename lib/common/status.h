// The answers of the launcher's steps: whether the launch sequence goes on.
#pragma once

constexpr int StatusGoOn = 0;
constexpr int StatusEnd = -1;
