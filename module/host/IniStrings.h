// CIniStrings: the entries of one section of a file that CMemParser read, as
// (name, value) pairs in file order. Handed out by CMemParser::Root inside a
// SharedPointer.
//
// The texts it gives live as long as the CIniStrings. Its calls bind the
// support library on first use (it is bound already once a parser exists).
#pragma once

#include <cstddef>
#include <iterator>

#include "module/host/SupportExports.h"

struct IniEntry {
    const char* name;
    const char* value;
};

class CIniStrings {
  public:
    // Adopts `section`, which the support library allocated; it is freed
    // with SupportFree when this object goes. NULL makes an empty section.
    // Binds SupportFree first, so that the destructor makes no binding call;
    // when that throws DelayLoadFailure, `section` cannot be freed by anyone.
    explicit CIniStrings(TandilSection* section);
    ~CIniStrings();
    CIniStrings(const CIniStrings&) = delete;
    CIniStrings& operator=(const CIniStrings&) = delete;

    std::size_t GetCount() const;

    // Entry `index` in file order ({NULL, NULL} when out of range).
    IniEntry GetEntry(std::size_t index) const;

    // The value of the first entry called `name` (matched as the parser's
    // flags say, ignoring case for the module's parsers), or NULL.
    const char* Lookup(const char* name) const;

    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = IniEntry;
        using difference_type = std::ptrdiff_t;

        Iterator(const CIniStrings* strings, std::size_t index)
            : strings_(strings), index_(index) {}
        IniEntry operator*() const { return strings_->GetEntry(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

      private:
        const CIniStrings* strings_;
        std::size_t index_;
    };

    // Every entry once, in file order.
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, GetCount()); }

  private:
    TandilSection* section_;  // owned
};
