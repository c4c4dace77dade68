/*
 * Borrows another module's token text just long enough to copy it. The three entry points are
 * resolved before any is called, then the calls run in the order initialise, get, copy,
 * uninitialise, unload, with scope objects doing the last two.
 */
#include "module/keys/SoftwareToken.h"

#include <new>

#include "module/foundation/HResultException.h"
#include "platform/Loader.h"
#include "platform/UniqueHandle.h"

namespace {

template <typename Function>
Function FindEntry(HMODULE module, const char* name) {
    // A missing export gives null, which stays null through both casts, so the caller can test the
    // typed pointer.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

BYTE* LoadSoftwareToken(DWORD* length) {
    *length = 0;
    // Unloaded on every way out.
    const CLibrary module(LoadLibraryA(kSoftwareTokenModule));
    if (!module) return nullptr;
    const auto initialize =
        FindEntry<SoftIdInitializeFunction>(module.Get(), kSoftIdInitializeExport);
    const auto uninitialize =
        FindEntry<SoftIdUninitializeFunction>(module.Get(), kSoftIdUninitializeExport);
    const auto getTokens = FindEntry<SoftIdGetTokensFunction>(module.Get(), kSoftIdGetTokensExport);
    if (initialize == nullptr || uninitialize == nullptr || getTokens == nullptr) return nullptr;

    // A module that did not initialise has nothing to end.
    if (initialize() != 0) return nullptr;
    // Declared after the library object, so it is destroyed first: the uninitialise call runs
    // while its code is still loaded.
    const auto finish = MakeScopeExit([uninitialize] { (void)uninitialize(); });

    DWORD unused = 0;
    SoftIdText* text = nullptr;
    if (getTokens(&unused, &text) != 0) return nullptr;
    // Read while the module is still initialised: the text is its own.
    if (text == nullptr || text->characters == nullptr || text->Length() < 0) return nullptr;
    const DWORD count = static_cast<DWORD>(text->Length());
    BYTE* token = new (std::nothrow) BYTE[static_cast<std::size_t>(count) + 1];
    if (token == nullptr) throw CHResultException(E_OUTOFMEMORY);
    // Copied by count, so a zero byte inside the text does not cut it short; 6 characters give a
    // 7-byte buffer.
    std::memcpy(token, text->characters, count);
    token[count] = 0;
    *length = count + 1;
    return token;
}
