/*
 * Exercises the registry file reader and writer with GoogleTest. Some tests parse literal file
 * text and check the resulting tree or the start of the error message; others build a tree, format
 * it and compare the text, or parse that text again and compare the data. Parse and Value carry
 * most of the reading tests: one turns text into a tree, the other looks up a value by path and
 * name. Expected string data is built with Text, because the tree holds strings as UTF-16LE bytes
 * with their terminator.
 */
#include "platform/registry/RegistryFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/text/Unicode.h"

namespace {

using detail::RegistryKey;

constexpr const char* kRoot = "HKEY_CURRENT_USER";

std::vector<BYTE> Utf16Bytes(std::u16string_view text) { return detail::Utf16ToLittleEndian(text); }

// REG_SZ data as stored: UTF-16LE with the terminator.
std::vector<BYTE> Text(std::u16string_view text) {
    std::vector<BYTE> bytes = Utf16Bytes(text);
    // One UTF-16 terminator is two zero bytes, so Text(u"x") is 78 00 00 00.
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// For input that must be accepted. A failure is recorded with the parser's message, but the tree
// is still returned and the test goes on: GoogleTest's ASSERT macros cannot be used in a function
// that returns a value.
RegistryKey Parse(const std::string& file) {
    RegistryKey root;
    std::string error;
    EXPECT_TRUE(detail::ParseRegistryFile(file, kRoot, &root, &error)) << error;
    return root;
}

// Returns null if either the key or the value is missing. The pointer leads into `root`, so the
// tree must stay alive and unchanged while it is used.
const detail::RegistryValue* Value(const RegistryKey& root, const std::vector<std::string>& path,
                                   const std::string& name) {
    const RegistryKey* key = detail::FindKey(&root, path);
    return key == nullptr ? nullptr : key->FindValue(name);
}

TEST(RegistryFile, MalformedFilesNameTheLine) {
    struct Row {
        const char* name;
        const char* file;
        const char* error;
    };
    const Row rows[] = {
        {"no header", "[HKEY_CURRENT_USER\\A]\n", "1: not a registry file"},
        {"other root", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n",
         "3: key \"HKEY_LOCAL_MACHINE\\A\" is not under"},
        {"unclosed key", "REGEDIT4\n[HKEY_CURRENT_USER\\A\n", "2: key line without a closing ']'"},
        {"empty key name", "REGEDIT4\n[HKEY_CURRENT_USER\\A\\\\B]\n", "2: empty key name"},
        {"value before key", "REGEDIT4\n\"a\"=\"b\"\n", "2: value line before any [key]"},
        {"missing equals", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\" \"b\"\n", "3: expected '='"},
        {"unterminated", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"b\n", "3: quoted text without"},
        {"single backslash", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"C:\\dir\"\n",
         "3: unknown escape"},
        {"junk after text", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"b\" c\n",
         "3: unexpected text"},
        {"bad dword", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=dword:123456789\n", "3: dword data"},
        {"bad hex byte", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex:01,zz\n",
         "3: bad hex byte \"zz\""},
        {"three digits", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex:123\n", "3: bad hex byte"},
        {"bad type", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex(x):01\n", "3: hex(N): needs"},
        {"unknown data", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=word:1\n", "3: unknown data"},
        {"stray line", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\nhello\n", "3: expected a [key] line"},
        {"continued past end", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex:01,\\",
         "3: hex data continues"},
        {"error after continuation",
         "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex:01,\\\n  02\nbad\n", "5: expected"},
        {"root deletion", "REGEDIT4\n[-HKEY_CURRENT_USER]\n", "2: the root key cannot be deleted"},
        {"marked UTF-8 that is not", "\xEF\xBB\xBFREGEDIT4\n[HKEY_CURRENT_USER\\caf\xE9]\n",
         "2: not valid UTF-8"},
        {"odd UTF-16", "\xFF\xFE\x52", "1: a UTF-16 file must have an even number"},
        {"big-endian UTF-16", "\xFE\xFF\x00R", "1: UTF-16 big-endian"},
    };
    for (const Row& row : rows) {
        // A fresh tree for each row, since a failed parse may leave changes behind.
        RegistryKey root;
        std::string error;
        // The file is passed as a C string and ends at its first NUL. The big-endian row thus
        // hands over just its two mark bytes, which are enough to be recognised.
        EXPECT_FALSE(detail::ParseRegistryFile(row.file, kRoot, &root, &error)) << row.name;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << row.name << ": " << error;
    }
}

// A key line `levels` names below the root.
std::string KeyFileOfDepth(size_t levels) {
    std::string file = "REGEDIT4\n[HKEY_CURRENT_USER";
    for (size_t i = 0; i < levels; ++i) file += "\\k";
    return file + "]\n";
}

// Keys nest at most 512 levels deep. A hand-made line of a few hundred
// thousand levels would otherwise overflow the stack of every walk over the
// tree (writing it, copying it, freeing it).
TEST(RegistryFile, KeysNestAtMost512LevelsDeep) {
    const RegistryKey deepest = Parse(KeyFileOfDepth(detail::kMaxKeyDepth));
    EXPECT_NE(detail::FindKey(&deepest, std::vector<std::string>(detail::kMaxKeyDepth, "k")),
              nullptr);
    // The written file must end with the deepest key: 4 characters for `\k]` and its line end,
    // plus the closing blank line, make the 5 subtracted here.
    EXPECT_EQ(detail::FormatRegistryFile(deepest, kRoot).rfind("\\k]\n"),
              detail::FormatRegistryFile(deepest, kRoot).size() - 5);
    // One level past the limit, then a depth far beyond it. Both must be refused with the same
    // message, before any recursive walk can happen.
    for (const size_t levels : {detail::kMaxKeyDepth + 1, size_t{300'000}}) {
        RegistryKey root;
        std::string error;
        EXPECT_FALSE(detail::ParseRegistryFile(KeyFileOfDepth(levels), kRoot, &root, &error))
            << levels;
        EXPECT_EQ(error, "2: key lies deeper than 512 levels") << levels;
    }
}

TEST(RegistryFile, AcceptedForms) {
    // Collects the variations the reader tolerates: CRLF, indented and padded lines, keywords in
    // upper case, blanks around '=' and between hex bytes, a list over three lines with a trailing
    // comma, and type numbers without a name. The last two lines open the same key in another case
    // and set "upper" again.
    const RegistryKey root = Parse(
        "Windows Registry Editor Version 5.00\r\n"
        "; a comment\r\n"
        "# another comment\r\n"
        "\r\n"
        "  [hkey_current_user\\Software\\App]  \r\n"
        "\"Upper\"=DWORD:0000001E\r\n"
        "\"Short\"=dword:7\r\n"
        "\"Spaced\" = \"x\"\r\n"
        "\"Listed\"=hex:01, 02 ,\\\r\n"
        "    03,\\\r\n"
        "  04,\r\n"
        "\"Empty\"=hex:\r\n"
        "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        "\"Odd\"=hex(4d2):ff\r\n"
        "@=\"default\"\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\APP]\r\n"
        "\"upper\"=dword:00000001\r\n");
    struct Row {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // "Upper" is expected as 1, not 0x1e, because the later line overrides the earlier one.
    const Row rows[] = {
        {"Upper", REG_DWORD, {1, 0, 0, 0}},
        {"Short", REG_DWORD, {7, 0, 0, 0}},
        {"Spaced", REG_SZ, Text(u"x")},
        {"Listed", REG_BINARY, {1, 2, 3, 4}},
        {"Empty", REG_BINARY, {}},
        {"Quad", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"Odd", 0x4d2, {0xff}},
        {"", REG_SZ, Text(u"default")},
    };
    for (const Row& row : rows) {
        // The path is in lower case, unlike the file, so each lookup also checks that key names
        // ignore case.
        const detail::RegistryValue* value = Value(root, {"software", "app"}, row.name);
        ASSERT_NE(value, nullptr) << row.name;
        EXPECT_EQ(value->type, row.type) << row.name;
        EXPECT_EQ(value->data, row.data) << row.name;
    }
    // Names keep their first spelling; the second header is the same key.
    ASSERT_EQ(root.subkeys.size(), 1u);
    EXPECT_EQ(root.subkeys[0].name, "Software");
    EXPECT_EQ(root.subkeys[0].subkeys[0].name, "App");
    // Overwriting through "upper" changed the data but not the stored name.
    EXPECT_EQ(Value(root, {"Software", "App"}, "UPPER")->name, "Upper");
}

TEST(RegistryFile, DeletionsApplyInFileOrder) {
    // Covers a deleted subtree, a value line that follows a deletion, and deletions of a key and a
    // value that do not exist. The last two must be accepted silently.
    const RegistryKey root = Parse(
        "REGEDIT4\n"
        "[HKEY_CURRENT_USER\\K]\n\"Gone\"=\"x\"\n\"Kept\"=\"y\"\n"
        "[HKEY_CURRENT_USER\\K\\Doomed\\Deeper]\n\"v\"=\"z\"\n"
        "[-HKEY_CURRENT_USER\\K\\Doomed]\n"
        "\"Skipped\"=\"belongs to no key\"\n"
        "[-HKEY_CURRENT_USER\\K\\NeverThere]\n"
        "[HKEY_CURRENT_USER\\K]\n\"gone\"=-\n\"NeverThere\"=-\n");
    const RegistryKey* key = detail::FindKey(&root, {"K"});
    ASSERT_NE(key, nullptr);
    // Deleting Doomed must take its child Deeper along.
    EXPECT_TRUE(key->subkeys.empty());
    // One value left also proves that "Skipped" did not land in K, the parent of the deleted key.
    ASSERT_EQ(key->values.size(), 1u);
    EXPECT_EQ(key->values[0].name, "Kept");
}

// Deleting from the middle of a list moves the names after it: they must
// still be found, and a name added again goes last.
TEST(RegistryFile, DeletionsInTheMiddleKeepLaterNamesAndTheOrder) {
    // Removes B and S2 from the middle, then touches entries behind them ("c", `s3\T`) and finally
    // adds both names again in another case.
    const RegistryKey root = Parse(
        "Windows Registry Editor Version 5.00\n"
        "[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n\"B\"=\"2\"\n\"C\"=\"3\"\n\"D\"=\"4\"\n"
        "[HKEY_CURRENT_USER\\K\\S1]\n[HKEY_CURRENT_USER\\K\\S2]\n[HKEY_CURRENT_USER\\K\\S3]\n"
        "[-HKEY_CURRENT_USER\\K\\s2]\n"
        "[HKEY_CURRENT_USER\\K]\n\"b\"=-\n\"c\"=\"3c\"\n\"b\"=\"2b\"\n"
        "[HKEY_CURRENT_USER\\K\\s3\\T]\n"
        "[HKEY_CURRENT_USER\\K\\s2]\n");
    // The first element spells out std::pair so that the type of the list can be deduced; the
    // braced ones follow it.
    for (const auto& [name, data] :
         {std::pair{"a", u"1"}, {"C", u"3c"}, {"d", u"4"}, {"B", u"2b"}}) {
        const detail::RegistryValue* value = Value(root, {"K"}, name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(value->data, Text(data)) << name;
    }
    EXPECT_NE(detail::FindKey(&root, {"K", "S3", "t"}), nullptr);
    // C keeps its place and spelling although it was set as "c". The re-added "b" and "s2" come
    // last, in their new spelling, and T is written under S3 although its line said s3.
    EXPECT_EQ(detail::FormatRegistryFile(root, kRoot),
              "Windows Registry Editor Version 5.00\n"
              "\n[HKEY_CURRENT_USER\\K]\n\"A\"=\"1\"\n\"C\"=\"3c\"\n\"D\"=\"4\"\n\"b\"=\"2b\"\n"
              "\n[HKEY_CURRENT_USER\\K\\S1]\n"
              "\n[HKEY_CURRENT_USER\\K\\S3]\n"
              "\n[HKEY_CURRENT_USER\\K\\S3\\T]\n"
              "\n[HKEY_CURRENT_USER\\K\\s2]\n"
              "\n");
}

TEST(RegistryFile, EncodingsGiveTheSameTree) {
    // Holds characters outside ASCII in a key name and in the data, so a wrong decoding shows in
    // either place.
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Caf\xC3\xA9]\n"
        "\"Name\"=\"\xE2\x82\xAC 5\"\n";
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::u16string units;
    ASSERT_TRUE(detail::Utf8ToUtf16(crlf, &units));
    std::string utf16 = "\xFF\xFE";
    // Appended byte by byte because UTF-16 text is full of NUL bytes, which a C string could not
    // carry.
    for (BYTE b : Utf16Bytes(units)) utf16 += static_cast<char>(b);
    // Plain UTF-8 with LF, the same with CRLF, UTF-8 with a mark, and UTF-16LE with CRLF.
    const std::string files[] = {text, crlf, "\xEF\xBB\xBF" + text, utf16};
    for (const std::string& file : files) {
        const RegistryKey root = Parse(file);
        // The lookup uses a capital É where the file has é, so case must be ignored beyond ASCII
        // too.
        const detail::RegistryValue* value = Value(root, {"caf\xC3\x89"}, "name");
        ASSERT_NE(value, nullptr) << file;
        EXPECT_EQ(value->data, Text(u"\u20AC 5")) << file;
    }
}

TEST(RegistryFile, Regedit4InCodePage1252) {
    // The bytes E9 and 80 make this invalid as UTF-8, and there is no mark, so the whole file is
    // read as code page 1252: 80 becomes the euro sign and E9 becomes é.
    const RegistryKey root = Parse(
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\R4]\r\n\"Caf\xE9\"=\"\x80 caf\xE9\"\r\n"
        "\"Expand\"=hex(2):25,54,45,4d,50,25,5c,78,00\r\n");
    EXPECT_EQ(Value(root, {"R4"}, "Caf\xC3\xA9")->data, Text(u"\u20AC caf\u00E9"));
    const detail::RegistryValue* expand = Value(root, {"R4"}, "Expand");
    EXPECT_EQ(expand->type, REG_EXPAND_SZ);
    // The 9 single-byte characters of the hex(2) list, terminator included, must come out as 18
    // bytes of UTF-16LE.
    EXPECT_EQ(expand->data, Text(u"%TEMP%\\x"));
}

TEST(RegistryFile, WritesTheEditorsLayout) {
    RegistryKey root;
    bool created = false;
    RegistryKey* shell = root.CreateSubkey("SOFTWARE", &created)->CreateSubkey("Shell", &created);
    shell->SetValue("NDelDays", REG_DWORD, {0x1e, 0, 0, 0});
    std::vector<BYTE> sample;
    // Gives 00, 0b, 16 up to fd (23 * 11 = 253): 24 bytes, enough to need a second line.
    for (int i = 0; i < 24; ++i) sample.push_back(static_cast<BYTE>(i * 11));
    shell->SetValue("SampleBinary", REG_BINARY, sample);
    shell->SetValue("Quoted \"name\"", REG_SZ, Text(u"a \\ b"));
    shell->SetValue("", REG_SZ, Text(u"def"));
    // SOFTWARE has no values but still gets its key line, while the empty root gets none. Values
    // appear in the order they were set, so the default value `@` stays last.
    EXPECT_EQ(
        detail::FormatRegistryFile(root, kRoot),
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_CURRENT_USER\\SOFTWARE]\n"
        "\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Shell]\n"
        "\"NDelDays\"=dword:0000001e\n"
        "\"SampleBinary\"=hex:00,0b,16,21,2c,37,42,4d,58,63,6e,79,84,8f,9a,a5,b0,bb,c6,d1,\\\n"
        "  dc,e7,f2,fd\n"
        "\"Quoted \\\"name\\\"\"=\"a \\\\ b\"\n"
        "@=\"def\"\n"
        "\n");
}

TEST(RegistryFile, EveryValueRoundTripsExactly) {
    struct Row {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        const char* written;  // the data as written
    };
    // 48 characters and a terminator make 98 bytes, so this value is wrapped over several lines.
    std::vector<BYTE> longExpand = Text(u"%ProgramFiles%\\Tessarine\\with a rather long tail");
    // For the expand and multi rows `written` holds just the beginning of the data. The REG_SZ
    // rows from "no terminator" to "odd length" each break one condition of the quoted form and
    // must fall back to hex(1). Strings with an embedded NUL are built with an explicit length, as
    // the literal would otherwise end there.
    const Row rows[] = {
        {"plain", REG_SZ, Text(u"C:\\x"), "\"C:\\\\x\""},
        {"non-latin", REG_SZ, Text(u"\u65E5\u672C \U0001F600"),
         "\"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
        {"no terminator", REG_SZ, Utf16Bytes(u"abc"), "hex(1):61,00,62,00,63,00"},
        {"embedded NUL", REG_SZ, Text(std::u16string(u"a\0b", 3)),
         "hex(1):61,00,00,00,62,00,00,00"},
        {"zero bytes", REG_SZ, {}, "hex(1):"},
        {"line break", REG_SZ, Text(u"a\nb"), "hex(1):61,00,0a,00,62,00,00,00"},
        {"lone surrogate", REG_SZ, Text(u"\xD800"), "hex(1):00,d8,00,00"},
        {"odd length", REG_SZ, {0x61, 0, 0}, "hex(1):61,00,00"},
        {"expand", REG_EXPAND_SZ, longExpand, "hex(2):25,00,50,00"},
        {"multi", REG_MULTI_SZ, Text(std::u16string(u"a\0b\0", 4)), "hex(7):61,00,00,00,62,00"},
        {"dword", REG_DWORD, {1, 2, 3, 4}, "dword:04030201"},
        {"short dword", REG_DWORD, {1, 2}, "hex(4):01,02"},
        {"binary", REG_BINARY, {0xff}, "hex:ff"},
        {"none", REG_NONE, {}, "hex(0):"},
        {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0x80}, "hex(b):01,00,00,00,00,00,00,80"},
    };
    RegistryKey root;
    bool created = false;
    RegistryKey* key = root.CreateSubkey("K", &created);
    for (const Row& row : rows) key->SetValue(row.name, row.type, row.data);
    const std::string file = detail::FormatRegistryFile(root, kRoot);
    // Compares the data after a full trip through the text, so a loss in either the writer or the
    // reader shows up.
    const RegistryKey reread = Parse(file);
    for (const Row& row : rows) {
        const detail::RegistryValue* value = Value(reread, {"K"}, row.name);
        ASSERT_NE(value, nullptr) << row.name;
        EXPECT_EQ(value->type, row.type) << row.name;
        EXPECT_EQ(value->data, row.data) << row.name;
        // Also checks the chosen form, since a value could survive the trip while being written in
        // another form than intended.
        const std::string line =
            std::string("\"").append(row.name).append("\"=").append(row.written);
        EXPECT_NE(file.find(line), std::string::npos) << row.name << "\n" << file;
    }
    size_t start = 0;
    while (start < file.size()) {
        // Always finds a line end, because FormatRegistryFile closes its text with one.
        const size_t end = file.find('\n', start);
        const std::string line = file.substr(start, end - start);
        // The continuation mark is not counted in the limit of 79.
        EXPECT_LE(line.size() - (line.ends_with("\\") ? 1 : 0), 79u) << line;
        start = end + 1;
    }
}

}  // namespace
