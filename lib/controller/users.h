// The user as whom the medium runs, read from /etc/passwd by the controller
// itself: a program linked statically must make no NSS call.
#pragma once

#include <sys/types.h>

#include <string>

struct RunUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    // Whether it is another user than the one who runs the tool (root).
    bool other = false;
};

// The entry of name in the passwd text (its lines "name:x:uid:gid:..."),
// false when there is none.
bool FindUser(const std::string& passwd, const std::string& name, RunUser& user);

// The name of uid in the passwd text, or its number.
std::string UserName(const std::string& passwd, uid_t uid);
