// The launch sequence: from the command tail to the runs of the installer
// .\setup.exe. Only quorvin.exe links this module: nothing else may start the
// installer.
#pragma once

#include "platform.h"

// Starts .\setup.exe through the shell with the given parameters (or none) and
// blocks until that process has ended. Answers StatusGoOn after a run,
// StatusEnd when no process was started.
int RunSetup(const char* parameters);

// The whole launch sequence. Only lpCmdLine, the command tail, is used.
// Always answers 0, which becomes the exit status.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);
