// The COM boundary: where a C++ exception must stop and become an HRESULT.
//
// Three exceptions exist in this system, and every COM entry point (exports,
// class objects, interface methods) that can meet one runs its body through
// ComBoundary:
//
//   CHResultException          the string and array helpers' exception; its
//                              own HRESULT (E_OUTOFMEMORY when memory ran out)
//   std::bad_alloc             the standard library out of memory:
//                              E_OUTOFMEMORY
//   detail::DelayLoadFailure   a lazily bound library or function could not
//                              be had (DelayLoad.h): the Win32 error in the
//                              failure's code as an HRESULT,
//                              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
//                              (0x8007007E) for a missing library and
//                              HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)
//                              (0x8007007F) for a missing function, so the
//                              caller learns which of the two it was
//
// Anything else is not thrown in this system and is not caught here.
//
//     HRESULT STDMETHODCALLTYPE CThing::DoIt(const char* name) {
//         if (name == nullptr) return E_POINTER;
//         return ComBoundary([&] { return DoItInside(name); });
//     }
#pragma once

#include <exception>
#include <new>

#include "platform/Types.h"
#include "platform/delayload/DelayLoad.h"

class CHResultException : public std::exception {
  public:
    explicit CHResultException(HRESULT result) : result_(result) {}

    HRESULT Result() const { return result_; }
    const char* what() const noexcept override { return "operation failed with an HRESULT"; }

  private:
    HRESULT result_;
};

// The HRESULT that ComBoundary gives for `failure`.
inline HRESULT DelayLoadFailureResult(const detail::DelayLoadFailure& failure) {
    return HRESULT_FROM_WIN32(failure.Code() & 0xFFFF);
}

// Runs `body` (returning HRESULT) and returns its result, or the HRESULT of
// the exception it threw, as the table above gives.
template <typename Body>
HRESULT ComBoundary(Body&& body) {
    try {
        return body();
    } catch (const CHResultException& failure) {
        return failure.Result();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const detail::DelayLoadFailure& failure) {
        return DelayLoadFailureResult(failure);
    }
}
