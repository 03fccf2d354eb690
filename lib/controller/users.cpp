#include "users.h"

#include <stdlib.h>

#include <sstream>

namespace {

bool Fields(const std::string& line, std::string& name, unsigned long& uid, unsigned long& gid)
{
    std::string parts[4];
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t colon = line.find(':', begin);
        if (colon == std::string::npos)
            return false;
        parts[i] = line.substr(begin, colon - begin);
        begin = colon + 1;
    }
    for (int i : {2, 3})
        if (parts[i].empty() || parts[i].find_first_not_of("0123456789") != std::string::npos || parts[i].size() > 10)
            return false;
    name = parts[0];
    uid = std::stoul(parts[2]);
    gid = std::stoul(parts[3]);
    return true;
}

}  // namespace

bool FindUser(const std::string& passwd, const std::string& name, RunUser& user)
{
    std::istringstream lines(passwd);
    std::string line, found;
    unsigned long uid = 0, gid = 0;
    while (std::getline(lines, line)) {
        if (Fields(line, found, uid, gid) && found == name) {
            user.uid = static_cast<uid_t>(uid);
            user.gid = static_cast<gid_t>(gid);
            user.name = name;
            return true;
        }
    }
    return false;
}

std::string UserName(const std::string& passwd, uid_t uid)
{
    std::istringstream lines(passwd);
    std::string line, found;
    unsigned long u = 0, g = 0;
    while (std::getline(lines, line))
        if (Fields(line, found, u, g) && u == uid)
            return found;
    return std::to_string(uid);
}
