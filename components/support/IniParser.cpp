/*
 * Parses INI text into a top level and a list of named sections, and packs single sections into
 * flat blocks for callers behind the C interface. LoadFile reads the bytes and passes them to
 * LoadText, which sorts each line into skipped, header or entry. Find looks a section up by its
 * folded name, and NewSectionBlock copies it into one allocation that no longer depends on the
 * parser. The two SectionBlock functions read only that block, including the flags stored in it.
 */
#include "components/support/IniParser.h"

#include <cstdlib>
#include <cstring>

#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/text/ProfileFile.h"

namespace tandil {

namespace {

constexpr char kBlanks[] = " \t";

std::string Trim(const std::string& text) {
    // Text of nothing but blanks has no first character to keep and gives an empty string;
    // otherwise " a b " gives "a b", with the inner blank kept.
    const size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(kBlanks);
    return text.substr(begin, end - begin + 1);
}

std::string Unquote(const std::string& value) {
    // The size check matters for a value that is a lone quote: its first and last character are
    // the same one, and size() - 2 would wrap.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool Match(int flags, const char* a, const char* b) {
    return (flags & kTandilIniIgnoreCase) != 0 ? lstrcmpiA(a, b) == 0 : std::strcmp(a, b) == 0;
}

const std::size_t* Offsets(const TandilSection* block) {
    // block + 1 steps over the whole header, not one byte, to the first offset.
    return reinterpret_cast<const std::size_t*>(block + 1);
}

const char* Text(const TandilSection* block) {
    // The text starts after two offsets per entry, so a block of 3 entries has 6 offsets before
    // it.
    return reinterpret_cast<const char*>(Offsets(block) + 2 * block->count);
}

}  // namespace

std::string IniParser::IndexKey(const char* name) const {
    std::string key(name);
    if ((flags_ & kTandilIniIgnoreCase) != 0) {
        for (char& c : key)
            c = static_cast<char>(detail::LowerCase1252(static_cast<unsigned char>(c)));
    }
    return key;
}

IniSection* IniParser::FindOrAddSection(const std::string& name) {
    if (name.empty()) return &top_;
    // The position offered is the one a new section will take: with two sections present, a third
    // gets 2. For a known key try_emplace changes nothing, and the earlier position is used.
    const auto [found, added] = index_.try_emplace(IndexKey(name.c_str()), sections_.size());
    if (added) sections_.push_back(IniSection{name, {}});
    return &sections_[found->second];
}

bool IniParser::LoadFile(const char* path, TandilIniLineCallback callback) {
    // The old contents go before anything can fail, so that after a failed load Find returns NULL
    // even for the top level.
    loaded_ = false;
    top_ = IniSection{};
    sections_.clear();
    index_.clear();
    if (path == nullptr) return false;
    detail::FileBytes contents;
    if (detail::ReadProfileFile(path, &contents) != ERROR_SUCCESS) return false;
    LoadText(detail::AsText(contents), callback);
    return true;
}

void IniParser::LoadText(std::string_view text, TandilIniLineCallback callback) {
    loaded_ = true;
    top_ = IniSection{};
    sections_.clear();
    index_.clear();
    // Indexes, not pointers: appending a section may move the others.
    size_t current = SIZE_MAX;  // the top level
    auto currentSection = [&]() -> IniSection& {
        return current == SIZE_MAX ? top_ : sections_[current];
    };

    detail::CProfileLines lines(text);
    int lineNumber = 0;
    for (std::string_view next; lines.Next(&next);) {
        const std::string raw(next);
        ++lineNumber;
        const std::string line = Trim(raw);
        if (line.empty() || line.front() == ';') continue;
        // Gets the untrimmed line, as ProfileSectionName applies its own rule for leading blanks.
        // Comments were dropped before this, so ";[S]" opens no section.
        if (std::string header; detail::ProfileSectionName(raw, &header)) {
            IniSection* section = FindOrAddSection(header);
            // The pointer is turned into an index at once, while it is still valid; top_ lies
            // outside sections_, so it needs the special value.
            current = section == &top_ ? SIZE_MAX : static_cast<size_t>(section - sections_.data());
            continue;
        }
        const size_t equals = line.find('=');
        std::string name =
            equals == std::string::npos ? std::string() : Trim(line.substr(0, equals));
        // Covers both a line without '=' and one with nothing before it. Past this point `equals`
        // is therefore a real position.
        if (name.empty()) {
            // The callback gets the line untrimmed, counted from 1, and the text lives only until
            // the callback returns.
            if (callback != nullptr) callback(lineNumber, raw.c_str());
            continue;
        }
        currentSection().entries.push_back(
            IniEntry{std::move(name), Unquote(Trim(line.substr(equals + 1)))});
    }
}

const IniSection* IniParser::Find(const char* name) const {
    if (!loaded_) return nullptr;
    if (name == nullptr || *name == '\0') return &top_;
    const auto found = index_.find(IndexKey(name));
    return found == index_.end() ? nullptr : &sections_[found->second];
}

TandilSection* NewSectionBlock(const IniSection& section, int flags) {
    const size_t count = section.entries.size();
    size_t textBytes = 0;
    for (const IniEntry& entry : section.entries) {
        textBytes += entry.name.size() + 1 + entry.value.size() + 1;
    }
    // For the single entry k=v this is the header, two offsets and 4 bytes of text: each string
    // brings its own NUL.
    const size_t bytes = sizeof(TandilSection) + 2 * count * sizeof(size_t) + textBytes;
    auto* block = static_cast<TandilSection*>(std::malloc(bytes));
    if (block == nullptr) return nullptr;
    block->flags = flags;
    block->count = count;
    auto* offsets = reinterpret_cast<size_t*>(block + 1);
    char* text = reinterpret_cast<char*>(offsets + 2 * count);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // Name before value puts entry i at offsets 2 * i and 2 * i + 1. The entries k=v and ab=
        // give the offsets 0, 2, 4 and 7.
        for (const std::string* part : {&section.entries[i].name, &section.entries[i].value}) {
            *offsets++ = at;
            std::memcpy(text + at, part->c_str(), part->size() + 1);
            at += part->size() + 1;
        }
    }
    return block;
}

bool SectionBlockEntry(const TandilSection* block, size_t index, const char** name,
                       const char** value) {
    if (block == nullptr || index >= block->count) return false;
    // Either output may be NULL when the caller wants only the other; the pointers lead into the
    // block and end with it.
    if (name != nullptr) *name = Text(block) + Offsets(block)[2 * index];
    if (value != nullptr) *value = Text(block) + Offsets(block)[2 * index + 1];
    return true;
}

const char* SectionBlockFind(const TandilSection* block, const char* name) {
    if (block == nullptr || name == nullptr) return nullptr;
    for (size_t i = 0; i < block->count; ++i) {
        // Scanning from the first entry is what makes the earliest of several equal names win.
        if (Match(block->flags, Text(block) + Offsets(block)[2 * i], name)) {
            return Text(block) + Offsets(block)[2 * i + 1];
        }
    }
    return nullptr;
}

}  // namespace tandil
