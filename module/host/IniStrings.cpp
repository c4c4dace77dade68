/*
 * Passes queries on one parsed section to the support library, answers as an empty section when
 * the handle is NULL, and frees the section on destruction.
 */
#include "module/host/IniStrings.h"

#include "module/host/SupportImports.h"
#include "module/host/SupportLibrary.h"

CIniStrings::CIniStrings(TandilSection* section) : section_(section) { BindSupportFree(); }

CIniStrings::~CIniStrings() {
    if (section_ != nullptr) SupportFree(section_);
}

std::size_t CIniStrings::GetCount() const {
    return section_ == nullptr ? 0 : support_import::TandilSectionCount(section_);
}

IniEntry CIniStrings::GetEntry(std::size_t index) const {
    IniEntry entry{nullptr, nullptr};
    if (section_ == nullptr ||
        support_import::TandilSectionEntry(section_, index, &entry.name, &entry.value) == 0) {
        // A fresh pair, so that nothing a failed call left in `entry` reaches the caller.
        return IniEntry{nullptr, nullptr};
    }
    return entry;
}

const char* CIniStrings::Lookup(const char* name) const {
    return section_ == nullptr ? nullptr : support_import::TandilSectionFind(section_, name);
}
