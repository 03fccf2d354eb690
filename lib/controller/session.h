// What runs inside a sandbox, started there as this program with its first
// word --inside, never by a user:
//
//   try-medium --inside prefix PREFIX ARCH
//       a fresh prefix of ARCH (wine-session.sh's prepare_wine_prefix), its
//       server ended: the cached machine in the making
//   try-medium --inside session ROLE WORK ARCH D_TYPE E_TYPE LIMIT -- ARG...
//       one Wine session on the side of ROLE (judge or start) of the work
//       folder WORK: the drives, for a start the virtual screen that the
//       controller runs outside, the wineserver, then try-judge.exe with
//       ARG... for at most LIMIT seconds; the judge's verdict goes to
//       WORK/judge/status
//
// The programs it runs are WORK/bin's links, which the controller made to
// the programs it found; wine-session.sh, wine.env and try-judge.exe lie in
// WORK/tools.
#pragma once

#include <string>
#include <vector>

// The descriptors by which a start's session and the controller talk, under
// these numbers in the session: it reads the display's name ("DISPLAY=:N"
// and a line end) from SessionHoldFd, starts the runner, which brings Wine
// up and waits for its request, waits for "go" and a line end there (the
// request is laid; without it, the session ends), writes "S" and a line end
// to SessionReportFd then and "E STATUS" once the runner has
// ended and the Wine session is shut down, and then waits for SessionHoldFd
// to close before it ends, so that the controller can count what is left of
// the start meanwhile. bwrap tells the sandbox's first process on
// SandboxInfoFd; Xvfb says its display's number on ScreenReadyFd.
constexpr int SessionReportFd = 20;
constexpr int SessionHoldFd = 21;
constexpr int SandboxInfoFd = 22;
constexpr int ScreenReadyFd = 23;

// The part that words (the words after --inside) name, run; its exit status.
int RunInside(const std::vector<std::string>& words, const std::vector<std::string>& environment);

// The environment of wine.env's text (NAME=VALUE a line sets, a NAME alone
// unsets, # begins a comment) laid over environment.
std::vector<std::string> WithWineEnvironment(const std::vector<std::string>& environment, const std::string& wineEnv);
