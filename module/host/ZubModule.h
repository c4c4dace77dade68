// CZubModule: the module object of the module's in-process server, on the
// COM kit's CComModule (its lock count, module lock and class list), with
// what the module does when it is attached to and detached from a process.
//
// The one instance is a static object of ModuleEntry.cpp, defined after the
// support-library loader and the class list (see there for why the order
// matters).
#pragma once

#include <span>

#include "platform/ComModule.h"

class CZubModule : public CComModule {
  public:
    // `classes` must outlive the module object.
    explicit CZubModule(std::span<ComClassEntry> classes) : CComModule(classes) {}

    // Process attach: false when setting up the module objects failed
    // during static construction, or when the host check refuses the
    // executable that loads the module (HostCheck.h).
    bool OnProcessAttach(HINSTANCE instance);
};
