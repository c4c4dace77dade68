// A new stand-alone object of the COM kit (platform/ComObject.h), held by the
// returned pointer: the fakes of the tests are made so. Each instance holds a
// lock on the executable's module object (TestComModule.cpp).
#pragma once

#include "platform/ComObject.h"
#include "platform/ComPtr.h"

namespace test_support {

template <typename T>
ComPtr<CComObject<T>> MakeObject() {
    ComPtr<CComObject<T>> object;
    object.Attach(new CComObject<T>());
    return object;
}

// The same, returned as T with its one reference in *held, as interface I:
// for the members of a class outside an anonymous namespace, which may not
// be of CComObject<T> (a type of hidden visibility) themselves.
template <typename T, typename I>
T* MakeHeldObject(ComPtr<I>* held) {
    auto* object = new CComObject<T>();
    held->Attach(object);
    return object;
}

}  // namespace test_support
