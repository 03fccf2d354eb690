// One sandbox's command line, built in one object: bubblewrap starting from
// an empty root, and in it, read-only, only what the programs need (the
// system's programs and libraries, the few files of /etc that they read,
// the fonts) and the folders that the caller adds. Every program that goes
// in is an absolute path; nothing is looked up on PATH inside.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What the system shows every sandbox: the folders (or the links in the root
// folder that lead to them, /lib -> usr/lib) and the entries of /etc and the
// fonts' cache.
extern const char* const SystemFolders[];
extern const char* const SystemEntries[];

class SandboxCommand {
public:
    explicit SandboxCommand(std::string bwrap) : bwrap_(std::move(bwrap)) {}

    // The system, read-only: each of SystemFolders and SystemEntries that
    // exists here, as a link where it is one (a link of the root folder is
    // laid as the same link), else bound read-only.
    void ShowSystem();
    // A folder read-only (a program's that lies outside the system).
    void ShowReadOnly(const std::string& folder);
    // A program's folders (of its name and of the file that it leads to)
    // read-only, each where it lies outside SystemFolders.
    void ShowProgramFolders(const std::string& program);
    // A folder that the sandbox may write.
    void ShowWritable(const std::string& folder);
    // source shown at target, read-only or writable.
    void ShowAt(const std::string& source, const std::string& target);
    void ShowWritableAt(const std::string& source, const std::string& target);
    // An open descriptor of a file or folder, read-only at target (the
    // caller keeps it open for the sandbox's start).
    void ShowDescriptor(int fd, const std::string& target);
    // An empty tmpfs at folder (bwrap sizes none: the caller mounts one with
    // a size where the sandbox can write), and one that it then makes
    // read-only.
    void EmptyFolder(const std::string& folder);
    void EmptyReadOnlyFolder(const std::string& folder);
    void Set(const std::string& name, const std::string& value);
    void RunAs(uid_t uid, gid_t gid);
    void StartIn(const std::string& folder);
    // bwrap writes the sandbox's first process's pid (as seen outside) to fd.
    void ReportPidTo(int fd) { infoFd_ = fd; }
    // Whether bwrap takes --disable-userns (bubblewrap 0.8 and later).
    void NoUserNamespaces(bool supported) { noUserNamespaces_ = supported; }

    // The whole command: bwrap, its options, then program (absolute) and
    // its arguments.
    std::vector<std::string> Command(const std::vector<std::string>& program) const;

private:
    std::string bwrap_;
    std::vector<std::string> mounts_;
    std::vector<std::string> remountReadOnly_;
    std::vector<std::string> environment_;
    std::string folder_ = "/";
    bool runAs_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool noUserNamespaces_ = false;
    int infoFd_ = -1;
};
