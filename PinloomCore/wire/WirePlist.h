// The property-list codec of the value tree, binary ("bplist00") and XML. The engine protocol sends
// binary property lists, which are written and read here directly because they carry every keystroke's
// reply; XML goes through libplist. The reader takes either form. Input from other processes is checked
// for structure, depth and size before any tree is built, because shared references expand and the
// library recurses without a limit.
//
// A binary list can also be written and read without the tree: BinaryPlistEncoder takes the values one
// by one and writes the bytes encodePlist writes for the tree those calls describe, and
// BinaryPlistDocument lets a caller walk the values in place, checking each as it is reached, with the
// same outcome as decodePlist's checks of the whole list (PlistCoding.h codes records that way).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PinloomCore/wire/WireError.h"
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
    // The same as beginArray() endArray(), beginDictionary() endDictionary().
    void emptyArray();
    void emptyDictionary();
    // A value given as a tree, written as encodePlist writes it; kept until finish.
    void value(WireValue tree);

    // The list, after `prefix` zero bytes that the caller may fill (a frame's header).
    std::string finish(size_t prefix = 0);

private:
    friend std::string encodePlist(const WireValue& value, PlistFormat format);
    class Writer;
    static std::unique_ptr<Writer>& spareWriter();
    std::unique_ptr<Writer> writer_;
};

// A binary property list read in place. The trailer is checked at once; each value is checked when a
// node reaches it (kind, bytes, references, depth and the running value count), and read() makes the
// outcome that of decodePlist, which checks the whole list first: a fault anywhere in the list is the
// error even where the read met another error first or never came, and the values the read skipped
// are checked at its end. The bytes must outlive the document and its nodes.
class BinaryPlistDocument {
public:
    // Throws WireError dataCorrupted as decodePlist does for an oversized list or a bad trailer.
    explicit BinaryPlistDocument(std::string_view bytes, const WireLimits& limits = {});
    ~BinaryPlistDocument();
    BinaryPlistDocument(const BinaryPlistDocument&) = delete;
    BinaryPlistDocument& operator=(const BinaryPlistDocument&) = delete;

    // One value of the list. Each accessor is for its kind only: boolean() for a boolean, count() for
    // an array or a dictionary, and so on. Reaching a value that fails its checks throws WireError
    // dataCorrupted.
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
        // Checks everything below this value without reading it: for members a reader passes over.
        void skip() const;

    private:
        friend class BinaryPlistDocument;
        Node(const BinaryPlistDocument* document, uint64_t object, uint32_t depth);
        Node member(size_t slot) const;
        const BinaryPlistDocument* document_;
        uint64_t object_;
        uint64_t position_ = 0;  // strings and containers: where their bytes or references begin
        uint64_t count_ = 0;  // strings: bytes or UTF-16 units; containers: members
        uint32_t depth_ = 0;  // containers above it
        uint8_t marker_ = 0;
        WireValue::Kind kind_;
    };

    // The root; to be taken once per read.
    Node root() const;

    // What `read(root())` returns, read through the nodes, with decodePlist's outcome for the list.
    template <class Read>
    auto read(Read&& reader) const {
        auto value = [&] {
            try {
                return reader();
            } catch (const WireError&) {
                check();  // a fault in the list comes before what the read ran into
                throw;
            }
        }();
        finish();
        return value;
    }

    // Checks the whole list as decodePlist does, whatever has been read.
    void check() const;
    // After a read: checks what the read did not reach, if anything.
    void finish() const;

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
