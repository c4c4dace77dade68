// The support library's object factory: makes objects from in-process server
// files without any registration, and keeps every server that made an object
// loaded for as long as the support library is.
#pragma once

#include <mutex>
#include <vector>

#include "platform/Com.h"
#include "platform/UniqueHandle.h"

namespace tandil {

class ServerCache {
  public:
    // The one cache of the library.
    static ServerCache& Instance();

    // A new reference to an object of class `clsid` made from the server at
    // `path`, or NULL; each failure is reported as kTandilNoteFactoryFailure,
    // naming `caller`, `file` and `line`.
    IUnknown* Create(const char* path, const CLSID* clsid, const char* caller, const char* file,
                     int line);

    // Unloads each server whose DllCanUnloadNow answers S_OK and forgets all
    // of them. A server that answers anything else, or lacks the export,
    // stays loaded until the process ends: an object made from it may still
    // be in use.
    void ReleaseAll();

  private:
    ServerCache() = default;

    // Remembers a freshly loaded server; a server already known is counted
    // down again, so that the cache holds one load of each.
    void Keep(CLibrary server);

    std::mutex mutex_;
    // Each loaded once on the cache's behalf. Owned, but freed only by
    // ReleaseAll, and only when the server agrees: never on destruction.
    std::vector<HMODULE> servers_;
};

}  // namespace tandil
