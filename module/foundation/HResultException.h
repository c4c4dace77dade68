// The exception of the module's string and array helpers: it carries the
// HRESULT of the failure (E_OUTOFMEMORY when memory ran out). Nothing else in
// the module throws; COM entry points return its HRESULT through ComBoundary.
// The class lives with the COM boundary in the platform, which turns it into
// an HRESULT; module code includes it from here.
#pragma once

#include "platform/ComBoundary.h"
