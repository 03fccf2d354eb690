// The files that sit beside the launcher on its medium. Both names are
// relative to the current directory, not to the launcher's own folder: the
// medium's folder is the one it is started in.
#pragma once

// The leading ".\" matters: a bare file name would make the profile API look
// in the Windows directory instead of the current one.
constexpr char SettingsFile[] = ".\\quorvin.ini";

// The launcher's own file name, by which a medium starts it. The launcher
// never uses it; its companions that lay out and try a medium do.
constexpr char LauncherFile[] = "quorvin.exe";

// The installer the launcher runs, and the parameters of its first run. Only
// the launcher's own sequence starts it; naming it here grants nothing.
constexpr char SetupFile[] = ".\\setup.exe";
constexpr char FirstRunParameters[] = "/h";
