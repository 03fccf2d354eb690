// The cap on a run's memory: a control group of its own below the tool's,
// with a memory limit, which every process of the run joins; on cgroup v2
// (memory.max, and no swap) or v1 (memory.limit_in_bytes, and the same for
// memory and swap together where the kernel counts it). As root the tool
// can always make one; as a user only where the tool's own group is
// delegated to it. The groups of runs that were killed before they could
// remove theirs go when the next run makes its own.
#pragma once

#include <string>

class MemoryCap {
public:
    // Makes the group, named for pid, with a limit of megabytes; false with
    // why (the group made nowhere) when the system gives the tool none.
    bool Make(unsigned long megabytes, int pid, std::string& why);
    // The calling process joins the group (before it starts anything).
    bool Join(std::string& why) const;
    // The calling process leaves the group for the one above, and the group
    // is removed once nothing in it runs.
    void Remove();
    bool Made() const { return !group_.empty(); }

private:
    std::string group_;
};

// The group of the memory controller in /proc/self/cgroup's text cgroups and
// /proc/self/mountinfo's text mounts: its folder, and whether it is of
// cgroup v2; empty when there is none.
std::string MemoryGroupFolder(const std::string& cgroups, const std::string& mounts, bool& unified);
