// The work folder's file systems, laid in a mount namespace of the calling
// process's own (as root; a user also gets a user namespace of its own,
// in which it is root):
//  - WORK runs no programs, nor does anything mounted in it below;
//  - each side's temporary folder is a tmpfs of JUDGE_DISK_CAP_MB, and the
//    machine's home and output folder (a start's home and drive W:)
//    tmpfs of JUDGE_HOME_CAP_MB and JUDGE_OUTPUT_CAP_MB;
//  - with an overlay source, each side's prefix is an overlay with the
//    source, bound read-only, as its lower layer and its upper layer on a
//    tmpfs of JUDGE_DISK_CAP_MB; the overlay's options name relative paths,
//    so that no folder name can be taken for one of their separators;
//  - with a staging folder (where a cached prefix is made), it is bound on
//    WORK/making.
#pragma once

#include <sys/types.h>

#include <string>

struct LayersPlan {
    std::string work;
    std::string overlaySource;
    std::string staging;
    // The owner of what is laid: the user who runs the medium.
    uid_t uid = 0;
    gid_t gid = 0;
    // Whether the overlay source's files, the tool's own (root's), are shown
    // to that user as its own through an idmapped mount, so that a copy-up
    // is the user's to change while the source stays root's.
    bool shiftOwner = false;
};

// Enters a mount namespace of its own (and a user namespace unless this is
// root); false with error when the system refuses.
bool EnterMountNamespace(std::string& error);

// Lays plan's file systems; false with error naming what failed.
bool LayLayers(const LayersPlan& plan, std::string& error);

// Drops to uid and gid, without supplementary groups or capabilities.
bool BecomeUser(uid_t uid, gid_t gid, std::string& error);
