// A minimal in-process server for the factory's tests: one class whose
// objects only count themselves. DllCanUnloadNow answers S_FALSE while any
// object lives or the class object is held; TestServerObjectCount tells how
// many objects live.
#pragma once

#include "platform/Com.h"

// {3C1F6B52-8E0D-4F7A-9B21-6D4E5A7C8F90}
inline constexpr CLSID CLSID_TestServerObject = {
    0x3C1F6B52, 0x8E0D, 0x4F7A, {0x9B, 0x21, 0x6D, 0x4E, 0x5A, 0x7C, 0x8F, 0x90}};

using PFN_TestServerObjectCount = long (*)();
inline constexpr char kTestServerObjectCount[] = "TestServerObjectCount";
