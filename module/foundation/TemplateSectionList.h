// The section names of the application template file, read once per pass,
// and the lookup that gives a name in the file's own spelling.
//
// Stored form: one block of text, each name followed by a zero byte and the
// whole list by one more zero byte.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Types.h"

class CTemplateSectionList {
  public:
    CTemplateSectionList() = default;
    CTemplateSectionList(const CTemplateSectionList&) = delete;
    CTemplateSectionList& operator=(const CTemplateSectionList&) = delete;

    // Replaces the list with the section names of the file at `templatePath`
    // (NULL: no file, an empty list). Reads into 256 bytes, and while the
    // platform answers size - 2 (its sign that the names did not fit),
    // releases the buffer, doubles it and reads again; the last buffer is
    // kept. A missing or unreadable file gives an empty list. Throws
    // CHResultException(E_OUTOFMEMORY) when a buffer cannot be had; the list
    // is then empty.
    void LoadTemplateSectionNames(LPCSTR templatePath);

    // The list's own text of the name that equals `name` when case is ignored
    // (lstrcmpiA); `name` itself when the list holds none. The result lives as
    // long as the list and `name`.
    LPCSTR FindSectionName(LPCSTR name) const;

    // The names, as stored (NULL while nothing was read).
    LPCSTR Names() const { return names_.get(); }
    // The size of the buffer that holds them (0 while nothing was read).
    std::size_t BufferSize() const { return size_; }

  private:
    std::unique_ptr<char[]> names_;
    std::size_t size_ = 0;
};
