// The support library's binary interface: the plain C functions that
// "tandil6.dll" exports. The module never links the library; its wrappers
// (CWinRegistry, CMemParser, CIniStrings, CSyncData and the free functions in
// SupportLibrary.h) bind each of these on first use through the delay-load
// helper. The agent and tests may also reach the observer functions at the
// end by LoadLibraryA and GetProcAddress.
//
// Handles are opaque. Every text the library returns stays valid for the
// lifetime stated at the function. Memory the library hands over is freed
// with TandilFree. All functions may be called from any thread.
#pragma once

#include <cstddef>

#include "module/host/ManageStorage.h"
#include "platform/Com.h"

// The library's file name, as the module imports it.
inline constexpr char kSupportLibraryName[] = "tandil6.dll";

extern "C" {

struct TandilRegistry;
struct TandilParser;
struct TandilSection;

// ---- Registry reader ----

// root 1 = HKEY_CURRENT_USER, 2 = HKEY_LOCAL_MACHINE. flag 1 creates the key
// when it is missing (with `access`), flag 0 only opens it. Always returns a
// reader (NULL only when out of memory); a key that cannot be opened makes
// every read give its default.
TandilRegistry* TandilRegistryOpen(int root, const char* key, int flag, ULONG access);
void TandilRegistryClose(TandilRegistry* reader);
// The text of value `entry` under subkey `section` of the reader's key
// (section NULL or "": the key itself), else `defaultValue`. REG_SZ and
// REG_EXPAND_SZ count as text; with `expand` non-zero a REG_EXPAND_SZ has its
// %NAME% references replaced from the environment (unknown names are kept
// as written). The result stays valid until the reader is closed; NULL only
// when `defaultValue` is NULL and the value is absent.
const char* TandilRegistryGetString(TandilRegistry* reader, const char* section, const char* entry,
                                    const char* defaultValue, int expand);
// A REG_DWORD value, or a REG_SZ holding a decimal number that fits 32 bits,
// else `defaultValue`.
UINT TandilRegistryGetInt(TandilRegistry* reader, const char* section, const char* entry,
                          UINT defaultValue);

// ---- INI parser ----

// Parser flag: section and entry names match ignoring case (code page 1252
// letters); without it they match exactly.
inline constexpr int kTandilIniIgnoreCase = 1;

// Called once for every line that LoadFile skips because it is neither
// blank, a comment, a section header nor a name=value entry; `lineNumber`
// counts from 1.
using TandilIniLineCallback = void (*)(int lineNumber, const char* line);

TandilParser* TandilParserCreate(int flags);
void TandilParserDestroy(TandilParser* parser);
// Replaces the parser's contents with the file at `path`. Returns 1 when the
// file was read, 0 when it is missing or unreadable (the parser then has no
// sections and no top level). `callback` may be NULL.
int TandilParserLoadFile(TandilParser* parser, const char* path, TandilIniLineCallback callback);
// A copy of section `name` (NULL: the top level), free it with TandilFree;
// NULL when there is no such section. The copy does not depend on the parser.
TandilSection* TandilParserRoot(const TandilParser* parser, const char* name);
size_t TandilSectionCount(const TandilSection* section);
// Entry `index` in file order: *name and *value point into the section.
// Returns 0 when `index` is out of range.
int TandilSectionEntry(const TandilSection* section, size_t index, const char** name,
                       const char** value);
// The value of the first entry called `name`, matched as the parser's flags
// say; NULL when there is none.
const char* TandilSectionFind(const TandilSection* section, const char* name);

// ---- Memory ----

// NULL when out of memory; TandilAlloc(0) returns a valid block.
void* TandilAlloc(size_t size);
// Frees memory from TandilAlloc or any function above that says so. NULL is
// ignored.
void TandilFree(void* block);

// ---- Object factory ----

// Makes an object of class `clsid` from the in-process server at `path`
// without any registration: loads the file, asks its DllGetClassObject for
// the class object and has it create an instance. Returns one reference to
// the object's IUnknown, or NULL when the file cannot be loaded, lacks the
// export or the class, or creation fails; each failure is reported to the
// observer as kTandilNoteFactoryFailure with `caller`, `file` and `line`.
// A server stays loaded until the support library unloads; then each one is
// released only if its DllCanUnloadNow answers S_OK.
IUnknown* TandilGetClassFromFactory(const char* path, const CLSID* clsid, const char* caller,
                                    const char* file, int line);

// ---- Notifications ----

// Asks that the agent's data be refreshed; `what` is passed on to the
// observer. Returns 1.
int TandilSyncRefresh(int what);
// Reports that credentials in `store` were saved and may be shared. Returns
// 1, or 0 without a notification when `store` is NULL.
int TandilPWShare(IManageStorage* store);

// What a notification reports.
inline constexpr int kTandilNoteRefresh = 1;         // argument: the `what` of TandilSyncRefresh
inline constexpr int kTandilNotePWShare = 2;         // object: the store
inline constexpr int kTandilNoteFactoryFailure = 3;  // text: what failed, where, for whom

struct TandilNotification {
    int kind;
    int argument;
    void* object;
    const char* text;  // valid during the call only; never NULL
};

// Called synchronously on the thread that caused the notification, one call
// at a time. It must not call TandilSetObserver.
using TandilObserver = void (*)(void* context, const TandilNotification* note);

// Installs `observer` (NULL removes it) and returns the one it replaces.
// When this returns, the replaced observer is no longer running.
TandilObserver TandilSetObserver(TandilObserver observer, void* context);
// How many notifications of `kind` were made since the library was loaded,
// whether or not an observer listened.
ULONG TandilNotificationCount(int kind);

}  // extern "C"
