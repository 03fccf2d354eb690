#include "sandbox.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"

const char* const SystemFolders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", nullptr};

// The dynamic loader's cache and configuration, the alternatives that
// Debian's programs are reached through, the fonts and the cache of them
// (without it, every Wine session would list them all anew before its
// services are up), the names of users and groups (Wine and Xvfb ask for
// their own), the time zone and the locales' aliases.
const char* const SystemEntries[] = {"/etc/ld.so.cache",  "/etc/ld.so.conf",    "/etc/ld.so.conf.d",
                                     "/etc/alternatives", "/etc/fonts",         "/var/cache/fontconfig",
                                     "/etc/passwd",       "/etc/group",         "/etc/nsswitch.conf",
                                     "/etc/localtime",    "/etc/timezone",      "/etc/locale.alias",
                                     "/etc/X11",          nullptr};

void SandboxCommand::ShowSystem()
{
    for (const char* const* list : {SystemFolders, SystemEntries}) {
        for (const char* const* entry = list; *entry; ++entry) {
            struct stat status {};
            if (lstat(*entry, &status) != 0)
                continue;
            if (S_ISLNK(status.st_mode) && list == SystemFolders) {
                char target[PATH_MAX];
                const ssize_t length = readlink(*entry, target, sizeof target - 1);
                if (length <= 0)
                    continue;
                mounts_.insert(mounts_.end(), {"--symlink", std::string(target, static_cast<size_t>(length)), *entry});
            } else {
                mounts_.insert(mounts_.end(), {"--ro-bind", *entry, *entry});
            }
        }
    }
    mounts_.insert(mounts_.end(), {"--dev", "/dev", "--proc", "/proc"});
}

void SandboxCommand::ShowReadOnly(const std::string& folder)
{
    mounts_.insert(mounts_.end(), {"--ro-bind", folder, folder});
}

void SandboxCommand::ShowProgramFolders(const std::string& program)
{
    for (const std::string& folder : {FolderOf(program), FolderOf(RealPath(program))}) {
        bool system = false;
        for (const char* const* root = SystemFolders; *root && !system; ++root)
            system = LiesIn(folder, *root);
        if (!folder.empty() && !system)
            ShowReadOnly(folder);
    }
}

void SandboxCommand::ShowWritable(const std::string& folder)
{
    mounts_.insert(mounts_.end(), {"--bind", folder, folder});
}

void SandboxCommand::ShowAt(const std::string& source, const std::string& target)
{
    mounts_.insert(mounts_.end(), {"--ro-bind", source, target});
}

void SandboxCommand::ShowWritableAt(const std::string& source, const std::string& target)
{
    mounts_.insert(mounts_.end(), {"--bind", source, target});
}

void SandboxCommand::ShowDescriptor(int fd, const std::string& target)
{
    mounts_.insert(mounts_.end(), {"--ro-bind-fd", std::to_string(fd), target});
}

void SandboxCommand::EmptyFolder(const std::string& folder)
{
    mounts_.insert(mounts_.end(), {"--tmpfs", folder});
}

void SandboxCommand::EmptyReadOnlyFolder(const std::string& folder)
{
    EmptyFolder(folder);
    remountReadOnly_.push_back(folder);
}

void SandboxCommand::Set(const std::string& name, const std::string& value)
{
    environment_.insert(environment_.end(), {"--setenv", name, value});
}

void SandboxCommand::RunAs(uid_t uid, gid_t gid)
{
    runAs_ = true;
    uid_ = uid;
    gid_ = gid;
}

void SandboxCommand::StartIn(const std::string& folder)
{
    folder_ = folder;
}

std::vector<std::string> SandboxCommand::Command(const std::vector<std::string>& program) const
{
    std::vector<std::string> command{bwrap_};
    command.insert(command.end(), mounts_.begin(), mounts_.end());
    // Last, so that what was laid in them stays, and nothing that a start
    // writes there can later be run.
    for (const std::string& folder : remountReadOnly_)
        command.insert(command.end(), {"--remount-ro", folder});
    command.insert(command.end(), {"--remount-ro", "/dev", "--unshare-all", "--die-with-parent", "--new-session"});
    if (noUserNamespaces_)
        command.insert(command.end(), {"--unshare-user", "--disable-userns"});
    if (infoFd_ >= 0)
        command.insert(command.end(), {"--info-fd", std::to_string(infoFd_)});
    if (runAs_)
        command.insert(command.end(), {"--uid", std::to_string(uid_), "--gid", std::to_string(gid_)});
    command.insert(command.end(), {"--chdir", folder_, "--clearenv"});
    command.insert(command.end(), environment_.begin(), environment_.end());
    command.push_back("--");
    command.insert(command.end(), program.begin(), program.end());
    return command;
}
