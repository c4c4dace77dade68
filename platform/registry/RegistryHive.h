// One registry hive kept in a file under the home folder, shared by every
// process that uses the same home folder.
//
// Readers compare the file's identity (device, inode, size, modification
// and change times) with the one last read and re-read it only when it
// changed, so a committed write of another process is seen by the next call.
// Writers serialise across processes with an exclusive flock on
// "<file>.lock" (never opened through a link), re-read the file under that
// lock, apply their change to the fresh tree and replace the file
// atomically: "<file>.tmp" is made afresh (whatever was at that name is
// removed first; mode 0600), written, synced and renamed over the hive, and
// the folder is synced. So no write goes through a link at any of the three
// names; a link at the hive's own name is replaced by the new file. A
// file that fails to parse is never overwritten; it is re-read once it
// changes, so fixing it by hand takes effect at once.
//
// Not thread-safe: the caller serialises all calls (the registry functions
// hold one process-wide mutex).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/registry/RegistryTree.h"

namespace detail {

class RegistryHive {
  public:
    // `rootName` names the root key in the file ("HKEY_LOCAL_MACHINE");
    // `fileName` is relative to the home folder, which is looked up afresh
    // on every call.
    RegistryHive(std::string rootName, std::string fileName);
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;

    // Brings the tree up to date with the file. ERROR_SUCCESS, ERROR_BADDB
    // for a file that does not parse or is larger than 64 MiB (LastError()
    // says where or why), or ERROR_CANTREAD / ERROR_ACCESS_DENIED when it
    // cannot be read, ERROR_CANTREAD also when the name leads to anything but
    // a regular file (a folder, FIFO or device: nothing of it is read). A
    // missing file is an empty hive.
    DWORD Refresh();

    // The tree as of the last successful Refresh. Not owned.
    const RegistryKey& Root() const { return root_; }

    // Under the cross-process lock: refreshes, runs `change` on a copy of the
    // tree and, when it returns ERROR_SUCCESS and sets *changed, writes the
    // copy to the file and keeps it. Returns the refresh error, the change's
    // result or the write error (ERROR_ACCESS_DENIED, ERROR_CANTWRITE); on
    // any error the file and the tree are as before.
    using Change = std::function<DWORD(RegistryKey* root, bool* changed)>;
    DWORD Modify(const Change& change);

    // "<path>:<line>: <reason>" of the last failed read, or "".
    const std::string& LastError() const { return error_; }

    // Drops the cached tree so that the next Refresh reads the file.
    void Forget();

  private:
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0;
        long long changed = 0;
        bool operator==(const Identity&) const = default;
    };

    static Identity IdentityOf(const struct stat& info);
    DWORD Read(const std::string& path);
    DWORD Write(const std::string& path, const std::string& text);

    std::string rootName_;
    std::string fileName_;
    std::string path_;  // of the cached tree; "" when nothing is cached
    Identity identity_;
    DWORD status_ = ERROR_SUCCESS;
    std::string error_;
    RegistryKey root_;
};

}  // namespace detail
