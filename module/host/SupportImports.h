// The module's delay imports of the support library: one slot per exported
// function of SupportExports.h, bound at its first call through the
// module's delay-load helper (and so through the module's hooks, which find
// the library in the install directory). Only the wrappers in this folder
// include this header.
//
// A call whose library or function cannot be bound throws
// detail::DelayLoadFailure to the calling code.
#pragma once

#include "module/host/SupportExports.h"
#include "platform/delayload/DelayLoad.h"

WENDARO_DELAY_LOAD_LIBRARY(kSupportLibrary, kSupportLibraryName);

// The slots carry the exported names, so they live apart from the
// declarations of the functions themselves.
namespace support_import {

WENDARO_DELAY_IMPORT(kSupportLibrary, TandilRegistryOpen, decltype(::TandilRegistryOpen));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilRegistryClose, decltype(::TandilRegistryClose));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilRegistryGetString, decltype(::TandilRegistryGetString));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilRegistryGetInt, decltype(::TandilRegistryGetInt));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilParserCreate, decltype(::TandilParserCreate));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilParserDestroy, decltype(::TandilParserDestroy));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilParserLoadFile, decltype(::TandilParserLoadFile));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilParserRoot, decltype(::TandilParserRoot));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilSectionCount, decltype(::TandilSectionCount));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilSectionEntry, decltype(::TandilSectionEntry));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilSectionFind, decltype(::TandilSectionFind));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilAlloc, decltype(::TandilAlloc));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilFree, decltype(::TandilFree));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilGetClassFromFactory,
                     decltype(::TandilGetClassFromFactory));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilSyncRefresh, decltype(::TandilSyncRefresh));
WENDARO_DELAY_IMPORT(kSupportLibrary, TandilPWShare, decltype(::TandilPWShare));

}  // namespace support_import
