// The whole of a try, in one flow: the command line and its checks, what is
// installed, the media's copies, the cached machine and the run's prefix
// over it, the controller with its sandboxes, the output delivered, and the
// cleanup on every way out (a signal among them).
#pragma once

#include <string>
#include <vector>

// argv as main has it and the caller's environment; the exit status (0 every
// step passed, 1 one failed, 2 not tried), or, stopped by a signal, ends
// by that signal.
int TryMedium(int argc, char** argv, char** environment);
