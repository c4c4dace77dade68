#include "cli/ImportJson.h"

#include <utility>
#include <vector>

#include "cli/ValueText.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;

// nlohmann-json's exception id for a number that does not fit a double.
constexpr int kNumberOverflow = 406;

// Builds the document from the parser's events, keeping the containers
// still open on a stack of its own (never deeper than the limit).
class CBoundedBuilder final : public nlohmann::json_sax<Json> {
  public:
    // The document is built in *root, which must outlive the builder.
    explicit CBoundedBuilder(Json* root) : root_(root) {}
    CBoundedBuilder(const CBoundedBuilder&) = delete;
    CBoundedBuilder& operator=(const CBoundedBuilder&) = delete;

    bool null() override { return Add(nullptr); }
    bool boolean(bool value) override { return Add(value); }
    bool number_integer(number_integer_t value) override { return Add(value); }
    bool number_unsigned(number_unsigned_t value) override { return Add(value); }
    bool number_float(number_float_t value, const string_t&) override { return Add(value); }
    // The parser's buffer holds the text (a password, maybe) until the next
    // token overwrites it: wiped as soon as it is copied.
    bool string(string_t& value) override {
        Add(value);
        SecureZeroMemory(value.data(), value.size());
        return true;
    }
    // JSON text has no binary values.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return Open(Json::object()); }
    bool key(string_t& name) override {
        key_ = name;
        SecureZeroMemory(name.data(), name.size());
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(Json::array()); }
    bool end_array() override { return Close(); }
    // Neither the token nor the exception's text (which quotes it) is used.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        why_ = (error.id == kNumberOverflow ? "holds a number out of range" : "is not valid JSON") +
               std::string(" (at byte ") + std::to_string(position) + ")";
        return false;
    }

    // Why the parse stopped; empty when it did not.
    const std::string& Why() const { return why_; }

  private:
    bool Add(Json value) {
        (void)Place(std::move(value));
        return true;
    }
    // Places `value` in the innermost open container, or at the root, and
    // gives where it went.
    Json* Place(Json value) {
        if (open_.empty()) {
            *root_ = std::move(value);
            return root_;
        }
        Json* parent = open_.back();
        if (parent->is_array()) {
            parent->push_back(std::move(value));
            return &parent->back();
        }
        Json* member = &(*parent)[key_];
        *member = std::move(value);
        return member;
    }
    bool Open(Json container) {
        if (open_.size() == kLargestImportDepth) {
            why_ = "nests arrays and objects deeper than " + std::to_string(kLargestImportDepth) +
                   " levels";
            return false;
        }
        // A container's place stays where it is while it is open: its parent
        // grows only once it is closed.
        open_.push_back(Place(std::move(container)));
        return true;
    }
    bool Close() {
        open_.pop_back();
        return true;
    }

    Json* root_;
    // The containers still open, innermost last; they live in *root_.
    std::vector<Json*> open_;
    std::string key_;
    std::string why_;
};

}  // namespace

bool ParseImportJson(const SecretBytes& text, nlohmann::ordered_json* document, std::string* why) {
    *document = nullptr;
    CBoundedBuilder builder(document);
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return true;
    // What was built is at most kLargestImportDepth deep.
    WipeStrings(document);
    *document = nullptr;
    *why = builder.Why().empty() ? "is not valid JSON" : builder.Why();
    return false;
}

}  // namespace cli
