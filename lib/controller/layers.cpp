#include "layers.h"

#include <errno.h>
#include <stdint.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_io.h"
#include "judge_env.h"

namespace {

bool Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
           const std::string& data, std::string& error)
{
    if (mount(source.c_str(), target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) == 0)
        return true;
    error = "cannot mount " + target + ": " + strerror(errno);
    return false;
}

// target, a mount point, no longer runs programs; the flags that it has
// already are kept (in a user namespace, a remount that drops one is
// refused).
bool RemountNoExec(const std::string& target, std::string& error)
{
    struct statvfs status {};
    if (statvfs(target.c_str(), &status) != 0) {
        error = "cannot read the mount of " + target + ": " + strerror(errno);
        return false;
    }
    unsigned long flags = MS_REMOUNT | MS_BIND | MS_NOEXEC;
    const std::pair<unsigned long, unsigned long> kept[] = {
        {ST_RDONLY, MS_RDONLY}, {ST_NOSUID, MS_NOSUID},       {ST_NODEV, MS_NODEV},
        {ST_NOATIME, MS_NOATIME}, {ST_NODIRATIME, MS_NODIRATIME}, {ST_RELATIME, MS_RELATIME}};
    for (const auto& [has, flag] : kept)
        if (status.f_flag & has)
            flags |= flag;
    return Mount("none", target, nullptr, flags, "", error);
}

std::string TmpfsOptions(const LayersPlan& plan, unsigned long megabytes)
{
    return "size=" + std::to_string(megabytes) + "m,mode=0700,uid=" + std::to_string(plan.uid) +
           ",gid=" + std::to_string(plan.gid);
}

bool WriteText(const char* path, const std::string& text)
{
    std::string why;
    Descriptor file(open(path, O_WRONLY | O_CLOEXEC));
    return file.Valid() && write(file.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The kernel's interface of idmapped mounts (Linux 5.12 and later).
struct IdmapAttributes {
    uint64_t set;
    uint64_t clear;
    uint64_t propagation;
    uint64_t userns;
};
constexpr unsigned OpenTreeClone = 1;
constexpr unsigned AtRecursive = 0x8000;
constexpr unsigned MoveMountFromEmptyPath = 0x4;
constexpr uint64_t MountReadOnly = 0x1;
constexpr uint64_t MountIdmap = 0x00100000;

// source on target, read-only, with the files that root owns on disk shown
// as uid's and gid's.
bool BindOwnedAs(const std::string& source, const std::string& target, uid_t uid, gid_t gid, std::string& error)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[1]);
        char c;
        _exit(unshare(CLONE_NEWUSER) == 0 && read(ready[0], &c, 1) >= 0 ? 0 : 1);
    }
    close(ready[0]);
    // The holder's namespace exists once its uid_map can be written.
    const std::string proc = "/proc/" + std::to_string(holder);
    bool mapped = false;
    for (int tries = 0; tries < 200 && !mapped; ++tries) {
        std::string own, theirs;
        char link[64];
        const ssize_t a = readlink("/proc/self/ns/user", link, sizeof link);
        own.assign(link, a > 0 ? static_cast<size_t>(a) : 0);
        const ssize_t b = readlink((proc + "/ns/user").c_str(), link, sizeof link);
        theirs.assign(link, b > 0 ? static_cast<size_t>(b) : 0);
        if (!theirs.empty() && theirs != own)
            mapped = WriteText((proc + "/uid_map").c_str(), "0 " + std::to_string(uid) + " 1\n") &&
                     WriteText((proc + "/gid_map").c_str(), "0 " + std::to_string(gid) + " 1\n");
        else
            usleep(1000);
    }
    Descriptor userns(mapped ? open((proc + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC) : -1);
    close(ready[1]);
    waitpid(holder, nullptr, 0);
    if (!userns.Valid()) {
        error = "cannot make the user namespace of an idmapped mount";
        return false;
    }
    Descriptor tree(static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, source.c_str(),
                                             OpenTreeClone | AtRecursive | O_CLOEXEC)));
    IdmapAttributes attributes{MountIdmap | MountReadOnly, 0, 0, static_cast<uint64_t>(userns.Get())};
    if (!tree.Valid() ||
        syscall(SYS_mount_setattr, tree.Get(), "", AT_EMPTY_PATH | AtRecursive, &attributes, sizeof attributes) != 0 ||
        syscall(SYS_move_mount, tree.Get(), "", AT_FDCWD, target.c_str(), MoveMountFromEmptyPath) != 0) {
        error = "cannot show " + source + " as its user's: " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool EnterMountNamespace(std::string& error)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER;
    if (unshare(flags) != 0) {
        error = std::string("cannot make a mount namespace: ") + strerror(errno);
        return false;
    }
    if (uid != 0) {
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            error = std::string("cannot map this user in its namespace: ") + strerror(errno);
            return false;
        }
    }
    return Mount("none", "/", nullptr, MS_REC | MS_PRIVATE, "", error);
}

bool LayLayers(const LayersPlan& plan, std::string& error)
{
    const unsigned long sealed = MS_NOEXEC | MS_NOSUID | MS_NODEV;
    if (!Mount(plan.work, plan.work, nullptr, MS_BIND, "", error) || !RemountNoExec(plan.work, error))
        return false;
    for (const char* side : {"machine", "judge"}) {
        const std::string folder = plan.work + "/" + side;
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0)
            continue;
        if (!Mount("tmpfs", folder + "/tmp", "tmpfs", sealed, TmpfsOptions(plan, JUDGE_DISK_CAP_MB), error) ||
            !Mount("tmpfs", folder + "/home", "tmpfs", sealed, TmpfsOptions(plan, JUDGE_HOME_CAP_MB), error))
            return false;
        if (std::string(side) == "machine" &&
            !Mount("tmpfs", folder + "/output", "tmpfs", sealed, TmpfsOptions(plan, JUDGE_OUTPUT_CAP_MB), error))
            return false;
        if (plan.overlaySource.empty())
            continue;
        const std::string layers = folder + "/layers";
        if (!Mount("tmpfs", layers, "tmpfs", sealed, TmpfsOptions(plan, JUDGE_DISK_CAP_MB), error))
            return false;
        for (const char* part : {"/lower", "/upper", "/work"})
            if (mkdir((layers + part).c_str(), 0755) != 0) {
                error = "cannot make " + layers + part + ": " + strerror(errno);
                return false;
            }
        if (plan.shiftOwner) {
            if (!BindOwnedAs(plan.overlaySource, layers + "/lower", plan.uid, plan.gid, error))
                return false;
        } else if (!Mount(plan.overlaySource, layers + "/lower", nullptr, MS_BIND, "", error) ||
                   !Mount("none", layers + "/lower", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, "", error)) {
            return false;
        }
        if (chdir(layers.c_str()) != 0) {
            error = "cannot enter " + layers;
            return false;
        }
        const bool laid = Mount("overlay", folder + "/prefix", "overlay", MS_NOEXEC,
                                "lowerdir=lower,upperdir=upper,workdir=work", error);
        if (chdir("/") != 0 || !laid)
            return false;
        if (chown((folder + "/prefix").c_str(), plan.uid, plan.gid) != 0 ||
            chown((layers + "/upper").c_str(), plan.uid, plan.gid) != 0) {
            error = "cannot give " + folder + "/prefix to its user: " + strerror(errno);
            return false;
        }
    }
    if (!plan.staging.empty() &&
        (!Mount(plan.staging, plan.work + "/making", nullptr, MS_BIND, "", error) ||
         !RemountNoExec(plan.work + "/making", error)))
        return false;
    return true;
}

bool BecomeUser(uid_t uid, gid_t gid, std::string& error)
{
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        error = std::string("cannot become the medium's user: ") + strerror(errno);
        return false;
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return true;
}
