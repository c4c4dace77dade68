/*
 * Owns one support library parser, loads a file into it and hands out sections as shared
 * CIniStrings objects. Functions that are needed for cleanup are bound before the object they free
 * exists, so a failed binding leaves nothing behind.
 */
#include "module/host/MemParser.h"

#include <new>

#include "module/host/SupportImports.h"
#include "module/host/SupportLibrary.h"

CMemParser::CMemParser(int flags) : parser_(nullptr) {
    // The destructor's call is bound before a parser exists to be destroyed.
    support_import::TandilParserDestroy.Bind();
    parser_ = support_import::TandilParserCreate(flags);
}

CMemParser::~CMemParser() {
    if (parser_ != nullptr) support_import::TandilParserDestroy(parser_);
}

int CMemParser::LoadFile(const char* path, TandilIniLineCallback callback) {
    // Without a parser the answer matches that for an unreadable file.
    if (parser_ == nullptr) return 0;
    return support_import::TandilParserLoadFile(parser_, path, callback);
}

SharedPointer<CIniStrings, support_allocator<CIniStrings>> CMemParser::Root(
    const char* name) const {
    if (parser_ == nullptr) return {};
    // Bound before there is a section to free.
    BindSupportFree();
    TandilSection* section = support_import::TandilParserRoot(parser_, name);
    if (section == nullptr) return {};
    try {
        return SharedPointer<CIniStrings, support_allocator<CIniStrings>>::Make(section);
    } catch (const std::bad_alloc&) {
        // Nothing owns the section when memory runs out here, so it is freed by hand.
        SupportFree(section);
        return {};
    }
}
