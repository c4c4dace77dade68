// The module object of a test executable that makes the module's COM objects
// directly (ComCreateInstance): every instance holds a lock on it. It serves
// no class objects.
#include <span>

#include "platform/ComModule.h"

namespace {

CComModule g_testModule{std::span<ComClassEntry>()};

}  // namespace
