// The property-list codec of the value tree, binary ("bplist00") and XML. The engine protocol sends
// binary property lists, which are written and read here directly because they carry every keystroke's
// reply; XML goes through libplist. The reader takes either form. Input from other processes is checked
// for structure, depth and size before any tree is built, because shared references expand and the
// library recurses without a limit.
//
// A binary list can also be written and read without the tree: BinaryPlistEncoder takes the values one
// by one and writes the bytes encodePlist writes for the tree those calls describe, and
// BinaryPlistDocument checks a list exactly as decodePlist does and then lets a caller walk its values
// in place (PlistCoding.h codes records that way).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/wire/WireValue.h"

namespace pinloom {

enum class PlistFormat { binary, xml };

// Throws WireError invalidValue for what a property list cannot hold here: null, an integer above
// INT64_MAX, and strings that are not valid UTF-8 or contain U+0000.
std::string encodePlist(const WireValue& value, PlistFormat format = PlistFormat::binary);
// Throws WireError dataCorrupted for anything that is not a well-formed property list within the
// limits, and for dates, data and UIDs, which no record uses.
WireValue decodePlist(std::string_view bytes, const WireLimits& limits = {});

// Writes one binary property list from a sequence of values: scalars, arrays between beginArray and
// endArray, dictionaries between beginDictionary and endDictionary with a key before each value. The
// first value is the root. Strings given by view must stay alive until finish. Throws WireError
// invalidValue for the values encodePlist refuses, when they are given.
class BinaryPlistEncoder {
public:
    BinaryPlistEncoder();
    ~BinaryPlistEncoder();
    BinaryPlistEncoder(const BinaryPlistEncoder&) = delete;
    BinaryPlistEncoder& operator=(const BinaryPlistEncoder&) = delete;

    void boolean(bool b);
    void integer(int64_t i);
    void unsignedInteger(uint64_t u);  // above INT64_MAX: invalidValue
    void real(double d);
    void string(std::string_view s);
    void ownedString(std::string s);  // a text made for the list, kept until finish
    void beginArray();
    void endArray();
    void beginDictionary();
    void key(std::string_view k);
    void ownedKey(std::string k);
    void endDictionary();
    // A value given as a tree, written as encodePlist writes it; kept until finish.
    void value(WireValue tree);

    // The list, after `prefix` zero bytes that the caller may fill (a frame's header).
    std::string finish(size_t prefix = 0);

private:
    friend std::string encodePlist(const WireValue& value, PlistFormat format);
    class Writer;
    std::unique_ptr<Writer> writer_;
};

// A binary property list checked as decodePlist checks one (structure, references, depth, value count,
// strings), whose values are then read in place. The bytes must outlive the document and its nodes.
class BinaryPlistDocument {
public:
    // Throws WireError dataCorrupted as decodePlist does.
    explicit BinaryPlistDocument(std::string_view bytes, const WireLimits& limits = {});
    ~BinaryPlistDocument();
    BinaryPlistDocument(const BinaryPlistDocument&) = delete;
    BinaryPlistDocument& operator=(const BinaryPlistDocument&) = delete;

    // One value of the list. Each accessor is for its kind only: boolean() for a boolean, count() for
    // an array or a dictionary, and so on.
    class Node {
    public:
        WireValue::Kind kind() const { return kind_; }
        bool boolean() const;
        int64_t integer() const;
        double real() const;
        std::string string() const;
        // Whether this string is `text`, without converting it.
        bool stringEquals(std::string_view text) const;
        size_t count() const;  // members of an array or a dictionary
        Node element(size_t i) const;
        Node keyAt(size_t i) const;
        Node valueAt(size_t i) const;
        // Which of `keys` the key of member `i` is (`expected` is tried first), or keys.size() for
        // none. `keys` must stay at its address while the document is read.
        size_t fieldOf(size_t i, std::span<const std::string_view> keys, size_t expected) const;
        // The value and everything below it as a tree, as decodePlist reads it.
        WireValue tree() const;

    private:
        friend class BinaryPlistDocument;
        Node(const BinaryPlistDocument* document, uint64_t object);
        const BinaryPlistDocument* document_;
        uint64_t object_;
        uint64_t position_ = 0;  // strings and containers: where their bytes or references begin
        uint64_t count_ = 0;     // strings: bytes or UTF-16 units; containers: members
        uint8_t marker_ = 0;
        WireValue::Kind kind_;
    };

    Node root() const;

private:
    class Guard;
    struct KeyMatch {
        uint64_t object = UINT64_MAX;
        const std::string_view* keys = nullptr;
        size_t keyCount = 0;
        size_t field = 0;
    };
    WireLimits limits_;
    std::unique_ptr<Guard> guard_;
    mutable std::array<KeyMatch, 64> keyMatches_{};  // key objects matched to record keys before
};

using PlistNode = BinaryPlistDocument::Node;

}  // namespace pinloom
