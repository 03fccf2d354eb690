#include "file_io.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "shown.h"

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        close(fd_);
}

int Descriptor::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Descriptor OpenFolderNoLinks(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return Descriptor();
    }
    Descriptor at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    size_t begin = 1;
    while (at.Valid() && begin < path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(begin, end - begin);
        begin = end + 1;
        if (part.empty() || part == ".")
            continue;
        at = Descriptor(openat(at.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return at;
}

bool ReadPlainFile(int folder, const std::string& name, size_t capacity, std::string& text, std::string& why)
{
    text.clear();
    Descriptor file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) {
        why = errno == ELOOP ? "reached through a link" : errno == ENOENT ? "missing" : strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "not a plain file";
        return false;
    }
    if (static_cast<unsigned long long>(status.st_size) > capacity) {
        why = "larger than " + std::to_string(capacity) + " bytes";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = strerror(errno);
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > capacity) {
            why = "larger than " + std::to_string(capacity) + " bytes";
            return false;
        }
    }
    return true;
}

static bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool WriteFileReplacing(int folder, const std::string& name, const std::string& text, mode_t mode, std::string& why)
{
    const std::string draft = name + ".new";
    unlinkat(folder, draft.c_str(), 0);
    Descriptor file(openat(folder, draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.Valid() || !WriteAll(file.Get(), text) || fchmod(file.Get(), mode) != 0 ||
        renameat(folder, draft.c_str(), folder, name.c_str()) != 0) {
        why = strerror(errno);
        unlinkat(folder, draft.c_str(), 0);
        return false;
    }
    return true;
}

bool WriteFileAt(const std::string& path, const std::string& text, mode_t mode, std::string& why)
{
    Descriptor folder(open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
        why = strerror(errno);
        return false;
    }
    return WriteFileReplacing(folder.Get(), LastPart(path), text, mode, why);
}

std::string LastLines(const std::string& text, size_t count)
{
    size_t at = text.size();
    if (at && text[at - 1] == '\n')
        --at;
    while (count-- && at != std::string::npos && at > 0)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

bool ReadWholeFile(const std::string& path, size_t capacity, std::string& text)
{
    std::string why;
    return ReadPlainFile(AT_FDCWD, path, capacity, text, why);
}

static bool RemoveBelow(int folder)
{
    DIR* listing = fdopendir(dup(folder));
    if (!listing)
        return false;
    bool removed = true;
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.emplace_back(name, S_ISDIR(status.st_mode));
    }
    closedir(listing);
    for (const auto& [name, isFolder] : entries) {
        if (isFolder) {
            fchmodat(folder, name.c_str(), 0700, 0);
            Descriptor below(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below.Valid())
                removed = RemoveBelow(below.Get()) && removed;
            if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                removed = false;
        } else if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
            removed = false;
        }
    }
    return removed;
}

bool RemoveTree(const std::string& path)
{
    if (path.empty())
        return true;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return unlink(path.c_str()) == 0;
    chmod(path.c_str(), 0700);
    Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const bool below = folder.Valid() && RemoveBelow(folder.Get());
    return rmdir(path.c_str()) == 0 && below;
}

namespace {

// One walk of a copy: the folders on the way (device and inode), so that a
// link back up is a loop and no endless copy.
struct TreeCopy {
    CopyProblems& problems;
    std::set<std::pair<dev_t, ino_t>> onTheWay;

    void Odd(const std::string& shown) { problems.odd.push_back(shown); }
    void Error(const std::string& shown, const char* what) { problems.errors.push_back(shown + ": " + what); }

    void CopyFile(int source, const std::string& name, int copy, const std::string& shown)
    {
        Descriptor in(openat(source, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!in.Valid())
            return Error(shown, strerror(errno));
        Descriptor out(openat(copy, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out.Valid())
            return Error(shown, strerror(errno));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = read(in.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return Error(shown, strerror(errno));
            if (got == 0)
                break;
            if (!WriteAll(out.Get(), std::string(buffer, static_cast<size_t>(got))))
                return Error(shown, strerror(errno));
        }
    }

    void CopyFolder(int source, int copy, const std::string& shownPrefix)
    {
        DIR* listing = fdopendir(dup(source));
        if (!listing)
            return Error(shownPrefix.empty() ? "." : shownPrefix, strerror(errno));
        std::vector<std::string> names;
        errno = 0;
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        if (errno)
            Error(shownPrefix.empty() ? "." : shownPrefix, strerror(errno));
        closedir(listing);
        for (const std::string& name : names) {
            const std::string shown = shownPrefix + Shown(name);
            struct stat status {};
            // Links followed, as the medium's reader would follow them.
            if (fstatat(source, name.c_str(), &status, 0) != 0) {
                if (errno == ENOENT || errno == ELOOP)
                    Odd(shown);
                else
                    Error(shown, strerror(errno));
                continue;
            }
            if (S_ISREG(status.st_mode)) {
                CopyFile(source, name, copy, shown);
            } else if (S_ISDIR(status.st_mode)) {
                const auto key = std::make_pair(status.st_dev, status.st_ino);
                if (onTheWay.count(key)) {
                    Error(shown, "a link back to a folder above it, a loop");
                    continue;
                }
                Descriptor below(openat(source, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (!below.Valid()) {
                    Error(shown, strerror(errno));
                    continue;
                }
                if (mkdirat(copy, name.c_str(), 0755) != 0) {
                    Error(shown, strerror(errno));
                    continue;
                }
                Descriptor made(openat(copy, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!made.Valid()) {
                    Error(shown, strerror(errno));
                    continue;
                }
                onTheWay.insert(key);
                CopyFolder(below.Get(), made.Get(), shown + "/");
                onTheWay.erase(key);
            } else {
                Odd(shown);
            }
        }
    }
};

}  // namespace

bool CopyTreeFollowingLinks(const std::string& source, const std::string& copy, CopyProblems& problems)
{
    Descriptor from(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor to(open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.Valid() || !to.Valid()) {
        problems.errors.push_back(std::string(".: ") + strerror(errno));
        return false;
    }
    TreeCopy walk{problems, {}};
    struct stat status {};
    if (fstat(from.Get(), &status) == 0)
        walk.onTheWay.insert({status.st_dev, status.st_ino});
    walk.CopyFolder(from.Get(), to.Get(), "");
    return problems.odd.empty() && problems.errors.empty();
}

std::string RealPath(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string result = real;
    free(real);
    return result;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string LastPart(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool LiesIn(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

bool MakeFolders(const std::string& folder)
{
    if (folder.empty() || folder == "/")
        return true;
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode);
    if (!MakeFolders(FolderOf(folder)))
        return false;
    return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}
