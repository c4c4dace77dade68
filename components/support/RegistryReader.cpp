/*
 * Opens or creates one registry key and reads text and numbers from beneath it. A failed open
 * leaves key_ empty, and Read then refuses each request, so callers get their defaults instead of
 * an error. GetString and GetInt both fetch raw bytes and a type through Read, then decide for
 * themselves which types they accept. Accepted text is stored in texts_ before its address is
 * handed out, so a returned pointer depends on the reader staying alive.
 */
#include "components/support/RegistryReader.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace tandil {

namespace {

HKEY RootKey(int root) {
    switch (root) {
        case 1:
            return HKEY_CURRENT_USER;
        case 2:
            return HKEY_LOCAL_MACHINE;
        default:
            return nullptr;
    }
}

// Replaces each %NAME% whose variable is set; others stay as written.
std::string ExpandEnvironment(const std::string& text) {
    // With A unset and B set to "x", "%A%B%" gives "%Ax": the second '%' fails to close A but then
    // opens B. An empty name counts as unset, so "%%" stays "%%".
    std::string result;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        const size_t close = open == std::string::npos ? open : text.find('%', open + 1);
        if (close == std::string::npos) break;
        result.append(text, pos, open - pos);
        const std::string name = text.substr(open + 1, close - open - 1);
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr) {
            result += value;
            pos = close + 1;
        } else {
            // Keep the first '%' and look again from the second, which may
            // open a reference of its own.
            result += '%';
            result.append(name);
            pos = close;
        }
    }
    result.append(text, pos, std::string::npos);
    return result;
}

// The limit is checked after each digit, so number is at most 4294967295 before it is multiplied
// and the 64-bit arithmetic cannot overflow. Blanks are skipped only at the ends: " 7 " gives 7,
// "1 2" fails, and so does empty or blank text.
bool ParseDecimal(const std::string& text, UINT* value) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) return false;
    unsigned long long number = 0;
    for (size_t i = begin; i <= end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
        if (number > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<UINT>(number);
    return true;
}

}  // namespace

RegistryReader::RegistryReader(int root, const char* key, int flag, REGSAM access) {
    HKEY rootKey = RootKey(root);
    if (rootKey == nullptr) return;
    detail::CRegistryKey opened;
    const LSTATUS status = flag == 1
                               ? RegCreateKeyExA(rootKey, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 access, nullptr, opened.Put(), nullptr)
                               : RegOpenKeyExA(rootKey, key, 0, access, opened.Put());
    if (status == static_cast<LSTATUS>(ERROR_SUCCESS)) key_ = std::move(opened);
}

bool RegistryReader::Read(const char* section, const char* entry, DWORD* type,
                          std::string* data) const {
    if (!key_) return false;
    HKEY sub = key_.Get();
    detail::CRegistryKey opened;
    // sub only borrows its handle, from key_ or from opened, which has to outlive both queries
    // below.
    if (section != nullptr && *section != '\0') {
        if (RegOpenKeyExA(key_.Get(), section, 0, KEY_READ, opened.Put()) !=
            static_cast<LSTATUS>(ERROR_SUCCESS)) {
            return false;
        }
        sub = opened.Get();
    }
    bool ok = false;
    DWORD size = 0;
    // The first query passes no buffer and learns only the type and size; an empty value succeeds
    // without a second query.
    if (RegQueryValueExA(sub, entry, nullptr, type, nullptr, &size) ==
        static_cast<LSTATUS>(ERROR_SUCCESS)) {
        data->assign(size, '\0');
        ok = size == 0 ||
             RegQueryValueExA(sub, entry, nullptr, type, reinterpret_cast<BYTE*>(data->data()),
                              &size) == static_cast<LSTATUS>(ERROR_SUCCESS);
        if (ok) data->resize(size);
    }
    return ok;
}

const char* RegistryReader::GetString(const char* section, const char* entry,
                                      const char* defaultValue, int expand) {
    DWORD type = REG_NONE;
    std::string data;
    if (!Read(section, entry, &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return defaultValue;
    }
    // Stored text usually includes its terminating NUL. Cutting here, before expansion, keeps that
    // NUL and anything after it out of the result.
    data.resize(std::strlen(data.c_str()));
    if (expand != 0 && type == REG_EXPAND_SZ) data = ExpandEnvironment(data);
    texts_.push_back(std::move(data));
    return texts_.back().c_str();
}

UINT RegistryReader::GetInt(const char* section, const char* entry, UINT defaultValue) {
    DWORD type = REG_NONE;
    std::string data;
    if (!Read(section, entry, &type, &data)) return defaultValue;
    if (type == REG_DWORD && data.size() == 4) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        // The bytes are joined lowest first, so 1E 00 00 00 gives 30 whatever the host's byte
        // order.
        return static_cast<UINT>(bytes[0]) | static_cast<UINT>(bytes[1]) << 8 |
               static_cast<UINT>(bytes[2]) << 16 | static_cast<UINT>(bytes[3]) << 24;
    }
    UINT value = 0;
    if (type == REG_SZ && ParseDecimal(data.substr(0, std::strlen(data.c_str())), &value)) {
        return value;
    }
    return defaultValue;
}

}  // namespace tandil
