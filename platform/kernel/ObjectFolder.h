// The folder of a home's named kernel objects, "<home>/run".
//
// The home is the session: the processes that use one home share its named
// objects, and processes on other homes never see them. An object's name is
// the caller's; the home only selects the folder in which it lives.
//
// Only the user may create or replace what is in the folder, so that no
// other user can squat a name, plant a file in its place or lock the folder
// for good. Opening it checks that:
//   - the home is a folder owned by the user and not writable by everyone
//     (otherwise any user could rename the object folder away, or make it
//     first, and put one of their own in its place); its group may write it;
//   - "run" in it is a real folder (never followed when it is a symbolic
//     link), owned by the user and writable by nobody else, not even its
//     group. A missing one is
//     made with mode 0700, and a missing home with it.
// Anything else is refused with its cause, never repaired: only the user (or
// the administrator) can have put it there.
//
// Internal to the kernel-object stand-in (platform/kernel/).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/Types.h"
#include "platform/system/FileDescriptor.h"

namespace detail {

// The name of the object folder inside the home.
inline constexpr char kObjectFolderName[] = "run";

// Why a named object could not be opened: the platform error and, in words,
// the folder or file concerned and the system's reason.
struct ObjectFailure {
    DWORD error = ERROR_SUCCESS;
    std::string cause;
};

// `what` failed with the system error `error` (an errno value).
ObjectFailure FailureFromErrno(int error, const std::string& what);

class ObjectFolder {
  public:
    // Opens the object folder of the current home (HomeDirectory()), making
    // it when missing. Null, with *failure filled in, when there is no home
    // or the folder cannot be made or is not private to the user.
    static std::unique_ptr<ObjectFolder> Open(ObjectFailure* failure);

    ObjectFolder(const ObjectFolder&) = delete;
    ObjectFolder& operator=(const ObjectFolder&) = delete;

    // The open folder, for the *at() calls on its entries.
    int Descriptor() const { return fd_.Get(); }
    // The folder's path, for messages.
    const std::string& Path() const { return path_; }
    // Which folder this is, however its path was spelled.
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

  private:
    ObjectFolder(CFileDescriptor fd, std::string path, dev_t device, ino_t inode)
        : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode) {}

    CFileDescriptor fd_;
    std::string path_;
    dev_t device_;
    ino_t inode_;
};

// An exclusive flock() on the folder for the guard's lifetime: processes
// create, replace and remove the folder's objects only while holding it, so
// those steps never interleave between processes.
class ObjectFolderLock {
  public:
    explicit ObjectFolderLock(const ObjectFolder& folder);
    ~ObjectFolderLock();
    ObjectFolderLock(const ObjectFolderLock&) = delete;
    ObjectFolderLock& operator=(const ObjectFolderLock&) = delete;

    // False when the lock could not be taken (the errno is kept in Error()).
    bool IsHeld() const { return held_; }
    int Error() const { return error_; }

  private:
    const int fd_;
    bool held_ = false;
    int error_ = 0;
};

}  // namespace detail
