// The exported functions of the support library (see
// module/host/SupportExports.h) over the library's own classes, and its
// entry point.
#include <cstdlib>
#include <new>

#include "components/support/IniParser.h"
#include "components/support/Notifications.h"
#include "components/support/RegistryReader.h"
#include "components/support/ServerCache.h"
#include "module/host/SupportExports.h"
#include "platform/Loader.h"

namespace {

// The exports are plain C functions: no exception may leave them. Running out
// of memory gives the call's documented fallback (no object, the default, no
// sections) instead.
template <typename Result, typename Call>
Result Guarded(Result fallback, Call call) noexcept {
    // Only std::bad_alloc becomes the fallback. Any other exception meets the noexcept and ends
    // the process, so a call placed in here must not throw anything else.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return fallback;
    }
}

}  // namespace

struct TandilRegistry {
    tandil::RegistryReader reader;
};

struct TandilParser {
    tandil::IniParser parser;
};

extern "C" {

TandilRegistry* TandilRegistryOpen(int root, const char* key, int flag, ULONG access) {
    return Guarded<TandilRegistry*>(nullptr, [&] {
        return new TandilRegistry{tandil::RegistryReader(root, key, flag, access)};
    });
}

void TandilRegistryClose(TandilRegistry* reader) { delete reader; }

const char* TandilRegistryGetString(TandilRegistry* reader, const char* section, const char* entry,
                                    const char* defaultValue, int expand) {
    // The null check stands outside Guarded because the lambda dereferences the handle; a failed
    // open therefore reads as a registry holding nothing but defaults.
    if (reader == nullptr) return defaultValue;
    return Guarded(defaultValue,
                   [&] { return reader->reader.GetString(section, entry, defaultValue, expand); });
}

UINT TandilRegistryGetInt(TandilRegistry* reader, const char* section, const char* entry,
                          UINT defaultValue) {
    if (reader == nullptr) return defaultValue;
    return Guarded(defaultValue,
                   [&] { return reader->reader.GetInt(section, entry, defaultValue); });
}

TandilParser* TandilParserCreate(int flags) {
    return Guarded<TandilParser*>(nullptr,
                                  [&] { return new TandilParser{tandil::IniParser(flags)}; });
}

void TandilParserDestroy(TandilParser* parser) { delete parser; }

int TandilParserLoadFile(TandilParser* parser, const char* path, TandilIniLineCallback callback) {
    if (parser == nullptr) return 0;
    // The bool becomes 1 or 0 inside the lambda, so that its result has the type of the int
    // fallback. Running out of memory thus looks like an unreadable file.
    return Guarded(0, [&] { return parser->parser.LoadFile(path, callback) ? 1 : 0; });
}

// Hands out a copy of the section in its own block, so the result stays valid when the parser
// loads another file or is destroyed. NULL stands for a missing parser, a name not found, and no
// memory alike.
TandilSection* TandilParserRoot(const TandilParser* parser, const char* name) {
    if (parser == nullptr) return nullptr;
    // The return type is spelled out because the lambda returns both nullptr and a pointer, from
    // which no single type can be deduced.
    return Guarded<TandilSection*>(nullptr, [&]() -> TandilSection* {
        const tandil::IniSection* section = parser->parser.Find(name);
        if (section == nullptr) return nullptr;
        return tandil::NewSectionBlock(*section, parser->parser.flags());
    });
}

size_t TandilSectionCount(const TandilSection* section) {
    return section == nullptr ? 0 : section->count;
}

int TandilSectionEntry(const TandilSection* section, size_t index, const char** name,
                       const char** value) {
    return tandil::SectionBlockEntry(section, index, name, value) ? 1 : 0;
}

const char* TandilSectionFind(const TandilSection* section, const char* name) {
    return tandil::SectionBlockFind(section, name);
}

// malloc(0) may return NULL, which a caller would take for running out of memory; asking for one
// byte gives an empty request a real block.
void* TandilAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

// Blocks go back through here so that the C runtime that allocated them also frees them. Section
// blocks come from the same malloc and are released the same way.
void TandilFree(void* block) { std::free(block); }

IUnknown* TandilGetClassFromFactory(const char* path, const CLSID* clsid, const char* caller,
                                    const char* file, int line) {
    return Guarded<IUnknown*>(nullptr, [&] {
        return tandil::ServerCache::Instance().Create(path, clsid, caller, file, line);
    });
}

int TandilSyncRefresh(int what) {
    // The observer, if one is set, runs on this thread before the call returns.
    tandil::Notify(kTandilNoteRefresh, what, nullptr, "refresh");
    return 1;
}

int TandilPWShare(IManageStorage* store) {
    if (store == nullptr) return 0;
    // Passes the pointer on without taking a reference, so the caller's own reference must last
    // through the call.
    tandil::Notify(kTandilNotePWShare, 0, store, "share");
    return 1;
}

// Not to be called from within an observer: Notify holds the observer mutex while the observer
// runs, and SetObserver takes the same mutex.
TandilObserver TandilSetObserver(TandilObserver observer, void* context) {
    return tandil::SetObserver(observer, context);
}

ULONG TandilNotificationCount(int kind) { return tandil::NotificationCount(kind); }

// Unloading the library lets go of the servers the factory loaded, except
// those that still have objects alive.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) tandil::ServerCache::Instance().ReleaseAll();
    return TRUE;
}

}  // extern "C"
