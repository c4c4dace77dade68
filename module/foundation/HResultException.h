// The exception of the module's string and array helpers: it carries the
// HRESULT of the failure (E_OUTOFMEMORY when memory ran out). Nothing else in
// the module throws; COM entry points catch it and return its HRESULT.
#pragma once

#include <exception>

#include "platform/Types.h"

class CHResultException : public std::exception {
  public:
    explicit CHResultException(HRESULT result) : result_(result) {}

    HRESULT Result() const { return result_; }
    const char* what() const noexcept override { return "operation failed with an HRESULT"; }

  private:
    HRESULT result_;
};
