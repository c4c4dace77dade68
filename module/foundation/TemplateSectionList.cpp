#include "module/foundation/TemplateSectionList.h"

#include <new>

#include "module/foundation/HResultException.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

constexpr DWORD kInitialSize = 256;

}  // namespace

void CTemplateSectionList::LoadTemplateSectionNames(LPCSTR templatePath) {
    names_.reset();
    size_ = 0;
    if (templatePath == nullptr) return;
    for (DWORD size = kInitialSize;; size *= 2) {
        // The smaller buffer goes before the larger one is asked for.
        names_.reset();
        size_ = 0;
        // Doubling past 4 GiB wraps to 0: no buffer of that size exists.
        if (size < kInitialSize) throw CHResultException(E_OUTOFMEMORY);
        names_.reset(new (std::nothrow) char[size]);
        if (names_ == nullptr) throw CHResultException(E_OUTOFMEMORY);
        size_ = size;
        if (GetPrivateProfileSectionNamesA(names_.get(), size, templatePath) != size - 2) return;
    }
}

LPCSTR CTemplateSectionList::FindSectionName(LPCSTR name) const {
    if (names_ == nullptr || name == nullptr) return name;
    for (LPCSTR entry = names_.get(); *entry != '\0'; entry += lstrlenA(entry) + 1) {
        if (lstrcmpiA(entry, name) == 0) return entry;
    }
    return name;
}
