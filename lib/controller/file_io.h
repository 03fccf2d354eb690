// Files as the controller touches them: what a sandbox could have written is
// opened with O_NOFOLLOW, below a folder opened the same way, and checked on
// the descriptor that is then read, never by its name first and used later.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

// A descriptor that closes itself.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();

private:
    int fd_ = -1;
};

// The folder path, absolute, opened with no link followed on the way (each
// part with O_NOFOLLOW); invalid, with errno set, otherwise.
Descriptor OpenFolderNoLinks(const std::string& path);

// The plain file name in the folder folder, reached through no link, of at
// most capacity bytes, read whole into text; false with why ("reached
// through a link", "not a plain file", "larger than N bytes", or the
// system's words) otherwise.
bool ReadPlainFile(int folder, const std::string& name, size_t capacity, std::string& text, std::string& why);

// text into the file name in folder, written to NAME.new and renamed over
// name last, with mode; false with why.
bool WriteFileReplacing(int folder, const std::string& name, const std::string& text, mode_t mode, std::string& why);

// The same for a path.
bool WriteFileAt(const std::string& path, const std::string& text, mode_t mode, std::string& why);

// The whole file path read (at most capacity bytes); false when it cannot
// be.
bool ReadWholeFile(const std::string& path, size_t capacity, std::string& text);
// The last count lines of text (all of it when it has fewer).
std::string LastLines(const std::string& text, size_t count);

// path and everything below it, read-only parts included; links are
// removed, never followed. Nothing when path does not exist.
bool RemoveTree(const std::string& path);

// What a medium's copy found: the first problems, each a line naming the
// path below the source, shown escaped.
struct CopyProblems {
    std::vector<std::string> odd;     // neither a file nor a folder, or a link to nothing, or a loop
    std::vector<std::string> errors;  // what could not be read or written
};

// The tree below source, links followed, into the folder copy (which
// exists): plain files as files of mode 0644, folders as 0755, so that
// nothing in the copy can run. False when anything in it is neither a file
// nor a folder (after links) or cannot be copied; problems says what.
bool CopyTreeFollowingLinks(const std::string& source, const std::string& copy, CopyProblems& problems);

// The real path of path (links resolved), or empty.
std::string RealPath(const std::string& path);

// path's folder and last part ("/" for a path in the root folder).
std::string FolderOf(const std::string& path);
std::string LastPart(const std::string& path);

// Whether path is folder or lies within it.
bool LiesIn(const std::string& path, const std::string& folder);

// Makes folder and the folders above it that are missing (mode 0755 each).
bool MakeFolders(const std::string& folder);
