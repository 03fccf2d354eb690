#include "memory_cap.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "file_io.h"

namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

bool WriteValue(const std::string& file, const std::string& value)
{
    std::string why;
    Descriptor fd(open(file.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.Valid() && write(fd.Get(), value.data(), value.size()) == static_cast<ssize_t>(value.size());
}

// The groups that runs killed before their cleanup left (named for a pid
// that no longer runs): each is removed where nothing runs in it.
void RemoveLeftGroups(const std::string& parent)
{
    DIR* folder = opendir(parent.c_str());
    if (folder == nullptr)
        return;
    const std::string stem = "try-medium.";
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, stem.size(), stem) != 0 || name.size() == stem.size() ||
            name.find_first_not_of("0123456789", stem.size()) != std::string::npos)
            continue;
        const long pid = strtol(name.c_str() + stem.size(), nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            rmdir((parent + "/" + name).c_str());
    }
    closedir(folder);
}

}  // namespace

std::string MemoryGroupFolder(const std::string& cgroups, const std::string& mounts, bool& unified)
{
    std::string v1Path, v2Path;
    bool hasV2 = false;
    for (const std::string& line : Split(cgroups, '\n')) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            v2Path = path;
            hasV2 = true;
        }
        for (const std::string& controller : Split(controllers, ','))
            if (controller == "memory")
                v1Path = path;
    }
    // mountinfo: ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS ... - TYPE SOURCE SUPEROPTIONS
    for (const std::string& line : Split(mounts, '\n')) {
        const std::vector<std::string> fields = Split(line, ' ');
        size_t dash = 0;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (fields.size() < 5 || dash + 3 >= fields.size() + 1 || dash + 1 >= fields.size())
            continue;
        const std::string& root = fields[3];
        const std::string& point = fields[4];
        const std::string& type = fields[dash + 1];
        const std::string super = dash + 3 < fields.size() ? fields[dash + 3] : std::string();
        auto below = [&](const std::string& path) -> std::string {
            if (root == "/")
                return point + (path == "/" ? std::string() : path);
            if (path.compare(0, root.size(), root) == 0)
                return point + path.substr(root.size());
            return std::string();
        };
        if (type == "cgroup2" && hasV2) {
            const std::string folder = below(v2Path);
            std::string controllers;
            if (!folder.empty() && ReadWholeFile(folder + "/cgroup.controllers", 4096, controllers) &&
                (" " + controllers).find(" memory") != std::string::npos) {
                unified = true;
                return folder;
            }
        }
        if (type == "cgroup" && !v1Path.empty()) {
            bool memory = false;
            for (const std::string& option : Split(super, ','))
                memory = memory || option == "memory";
            if (memory) {
                const std::string folder = below(v1Path);
                if (!folder.empty()) {
                    unified = false;
                    return folder;
                }
            }
        }
    }
    return std::string();
}

bool MemoryCap::Make(unsigned long megabytes, int pid, std::string& why)
{
    std::string cgroups, mounts;
    ReadWholeFile("/proc/self/cgroup", 1 << 16, cgroups);
    ReadWholeFile("/proc/self/mountinfo", 1 << 20, mounts);
    bool unified = false;
    const std::string parent = MemoryGroupFolder(cgroups, mounts, unified);
    if (parent.empty()) {
        why = "this system has no memory controller in the tool's control groups";
        return false;
    }
    RemoveLeftGroups(parent);
    const std::string group = parent + "/try-medium." + std::to_string(pid);
    if (mkdir(group.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot make a control group in " + parent + ": " + strerror(errno);
        return false;
    }
    const std::string bytes = std::to_string(static_cast<unsigned long long>(megabytes) << 20);
    const bool limited = unified ? WriteValue(group + "/memory.max", bytes)
                                 : WriteValue(group + "/memory.limit_in_bytes", bytes);
    if (!limited) {
        why = "cannot limit the memory of the control group " + group + ": " + strerror(errno);
        rmdir(group.c_str());
        return false;
    }
    // Nor may the run push its memory out to swap beyond the cap.
    if (unified)
        WriteValue(group + "/memory.swap.max", "0");
    else
        WriteValue(group + "/memory.memsw.limit_in_bytes", bytes);
    group_ = group;
    return true;
}

bool MemoryCap::Join(std::string& why) const
{
    if (group_.empty())
        return true;
    if (WriteValue(group_ + "/cgroup.procs", "0"))
        return true;
    why = "cannot join the control group " + group_ + ": " + strerror(errno);
    return false;
}

void MemoryCap::Remove()
{
    if (group_.empty())
        return;
    const size_t slash = group_.find_last_of('/');
    WriteValue(group_.substr(0, slash) + "/cgroup.procs", "0");
    // The group's processes are gone once the run's are, but the kernel
    // may take a moment to see it.
    for (int tries = 0; tries < 50 && rmdir(group_.c_str()) != 0 && errno == EBUSY; ++tries)
        usleep(20000);
    group_.clear();
}
