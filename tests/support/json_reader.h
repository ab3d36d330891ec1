/*
 * A strict, recursive-descent JSON reader for test assertions: Parse builds a JsonValue tree from
 * a string and returns nullopt if anything is malformed or if anything but whitespace follows the
 * value. The reader walks one cursor, at_, through the borrowed text. Value dispatches on the
 * first character. Take and Space skip whitespace between tokens. JsonValue's index operators
 * return a shared empty Null value on a miss, so chained lookups in a test never throw.
 */
#pragma once
// A strict little JSON reader for tests that read back what a program printed
// for scripts: objects, arrays, strings (with \" \\ \uXXXX below 0x80),
// numbers, true, false, null. Anything else, or text after the value, fails.
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Keeps every kind's slot; only the one that kind names is meaningful. An Object keeps its keys
// sorted, and a repeated key keeps its last value.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // A missing key yields a static Null value rather than throwing, so doc["a"]["b"] on absent
    // members is still safe to compare.
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue missing;
        const auto it = members.find(key);
        return it == members.end() ? missing : it->second;
    }
    const JsonValue& operator[](std::size_t index) const {
        static const JsonValue missing;
        return index < items.size() ? items[index] : missing;
    }
};

class JsonReader {
public:
    // Parses one value, then requires that only whitespace is left. For example, "[1] x" fails
    // because at_ stops at x.
    static std::optional<JsonValue> Parse(const std::string& text) {
        JsonReader reader(text);
        JsonValue value;
        if (!reader.Value(value)) return std::nullopt;
        reader.Space();
        if (reader.at_ != text.size()) return std::nullopt;
        return value;
    }

private:
    // Holds a reference to the text, so the reader must not outlive the string; Parse keeps both
    // alive together.
    explicit JsonReader(const std::string& text) : s_(text) {}

    void Space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t'))
            ++at_;
    }
    // Skips leading whitespace before the match, so callers need no separate Space call between
    // tokens.
    bool Take(char c) {
        Space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Matches only at the current position and does no whitespace skipping of its own; Value has
    // already skipped it.
    bool Word(const char* word) {
        const std::string w(word);
        if (s_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (at_ >= s_.size()) return false;
                c = s_[at_++];
                if (c == 'u') {
                    if (at_ + 4 > s_.size()) return false;
                    const unsigned long code = std::stoul(s_.substr(at_, 4), nullptr, 16);
                    if (code >= 0x80) return false;
                    c = static_cast<char>(code);
                    at_ += 4;
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                } else if (c != '"' && c != '\\' && c != '/') {
                    return false;
                }
            }
            out += c;
        }
        return Take('"');
    }
    bool Value(JsonValue& v) {
        Space();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        // Object: an empty {} ends at once; otherwise key, colon and value repeat for as long as a
        // comma follows.
        if (c == '{') {
            ++at_;
            v.kind = JsonValue::Kind::Object;
            if (Take('}')) return true;
            do {
                std::string key;
                JsonValue member;
                if (!String(key) || !Take(':') || !Value(member)) return false;
                v.members[key] = std::move(member);
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++at_;
            v.kind = JsonValue::Kind::Array;
            if (Take(']')) return true;
            do {
                JsonValue item;
                if (!Value(item)) return false;
                v.items.push_back(std::move(item));
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return String(v.text);
        }
        // Word has already consumed the literal; the first character c tells true from false.
        if (Word("true") || Word("false")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = c == 't';
            return true;
        }
        // Null needs nothing set, because a JsonValue defaults to Kind::Null.
        if (Word("null")) return true;
        const std::size_t start = at_;
        // The number scan is lenient: it takes an optional minus, then any run of digits, dots, e,
        // E and plus, and stod converts what was taken.
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '.' ||
                                   s_[at_] == 'e' || s_[at_] == 'E' || s_[at_] == '+'))
            ++at_;
        // Nothing consumed means the character started no known value, so parsing fails.
        if (at_ == start) return false;
        v.kind = JsonValue::Kind::Number;
        v.number = std::stod(s_.substr(start, at_ - start));
        return true;
    }

    const std::string& s_;
    std::size_t at_ = 0;
};

}  // namespace tarnwick::testing
