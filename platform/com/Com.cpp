/*
 * Defines two standard interface ids, compares GUIDs byte by byte, and takes task memory from the
 * C heap, where freeing NULL does nothing and a failed malloc gives NULL.
 */
#include "platform/Com.h"

#include <cstdlib>
#include <cstring>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

extern "C" LPVOID CoTaskMemAlloc(SIZE_T size) {
    // malloc(0) may return NULL; the platform promises a valid block.
    return std::malloc(size == 0 ? 1 : size);
}

extern "C" void CoTaskMemFree(LPVOID block) { std::free(block); }
