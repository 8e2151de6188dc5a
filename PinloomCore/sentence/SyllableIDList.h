// A reading as syllable IDs, kept in place up to eight syllables (a word or a short sentence). The
// decoder makes and copies readings for every word, path and candidate on every key; most are a few
// syllables, and a list of its own storage spares them an allocation each. It reads and compares as a
// vector does.
#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace pinloom {

// While heap_ is null the IDs are in inline_ and the capacity is eight; otherwise they are in
// heap_, which this list owns, and capacity_ is its length. Once on the heap, a list stays there
// through clear, pop_back and erase; only destruction or a move gives the block up. Growth
// invalidates pointers and iterators, and so does moving a list held in place, whose IDs are
// copied to the new object.
class SyllableIDList {
public:
    using value_type = uint16_t;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = uint16_t&;
    using const_reference = const uint16_t&;
    using pointer = uint16_t*;
    using const_pointer = const uint16_t*;
    using iterator = uint16_t*;
    using const_iterator = const uint16_t*;

    static constexpr size_t inlineCapacity = 8;

    SyllableIDList() = default;
    SyllableIDList(std::initializer_list<uint16_t> ids) { assign(ids.begin(), ids.end()); }
    // The constraint keeps two plain integers from being taken for a pair of iterators.
    template <std::input_iterator It>
    SyllableIDList(It first, It last) {
        assign(first, last);
    }
    SyllableIDList(std::span<const uint16_t> ids) { assign(ids.begin(), ids.end()); }
    // Needed beside the span constructor: going from vector to span to list would be two
    // user-defined conversions, which an implicit conversion cannot chain.
    SyllableIDList(const std::vector<uint16_t>& ids) { assign(ids.begin(), ids.end()); }
    SyllableIDList(const SyllableIDList& other) {
        // Sized by the count, not the source's capacity: a heap list cut down to three IDs is
        // copied into own storage without an allocation.
        if (other.heap_) {
            assign(other.begin(), other.end());
        } else {
            // The whole own storage at once: a fixed-size copy is cheaper than one sized by the count.
            std::memcpy(inline_, other.inline_, sizeof inline_);
            size_ = other.size_;
        }
    }
    // Being noexcept lets std::vector move lists instead of copying them when it grows.
    SyllableIDList(SyllableIDList&& other) noexcept { take(other); }
    ~SyllableIDList() { release(); }

    SyllableIDList& operator=(const SyllableIDList& other) {
        // Self-assignment is skipped because assign would copy the storage onto itself. Otherwise
        // the present storage is reused if large enough.
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    SyllableIDList& operator=(SyllableIDList&& other) noexcept {
        if (this != &other) {
            // take overwrites heap_ without freeing it, so the old block must go first.
            release();
            take(other);
        }
        return *this;
    }
    SyllableIDList& operator=(std::initializer_list<uint16_t> ids) {
        assign(ids.begin(), ids.end());
        return *this;
    }

    // Makes a new vector on each conversion, which usually allocates.
    operator std::vector<uint16_t>() const { return std::vector<uint16_t>(begin(), end()); }

    uint16_t* data() { return heap_ ? heap_ : inline_; }
    const uint16_t* data() const { return heap_ ? heap_ : inline_; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return heap_ ? capacity_ : inlineCapacity; }

    // Unchecked, unlike at; front, back and pop_back likewise need a list that is not empty.
    uint16_t& operator[](size_t i) { return data()[i]; }
    const uint16_t& operator[](size_t i) const { return data()[i]; }
    uint16_t& at(size_t i) {
        if (i >= size_) throw std::out_of_range("SyllableIDList::at");
        return data()[i];
    }
    const uint16_t& at(size_t i) const {
        if (i >= size_) throw std::out_of_range("SyllableIDList::at");
        return data()[i];
    }
    uint16_t& front() { return data()[0]; }
    const uint16_t& front() const { return data()[0]; }
    uint16_t& back() { return data()[size_ - 1]; }
    const uint16_t& back() const { return data()[size_ - 1]; }

    void reserve(size_t wanted) {
        if (wanted <= capacity()) return;
        // Allocating first leaves the list unchanged if new throws. The IDs are copied before the
        // old block is freed, and data() finds them in either storage.
        auto* grown = new uint16_t[wanted];
        if (size_ != 0) std::memcpy(grown, data(), size_ * sizeof(uint16_t));
        delete[] heap_;
        heap_ = grown;
        capacity_ = wanted;
    }
    void clear() { size_ = 0; }
    void push_back(uint16_t id) {
        // reserve grows to exactly the size asked for, so doubling here keeps repeated appends
        // cheap: 8, 16, 32. The ID is taken by value and survives growth even if it came from this
        // list.
        if (size_ == capacity()) reserve(std::max<size_t>(2 * capacity(), inlineCapacity));
        data()[size_++] = id;
    }
    void pop_back() { --size_; }
    void resize(size_t count, uint16_t id = 0) {
        reserve(count);
        for (size_t i = size_; i < count; ++i) data()[i] = id;
        size_ = count;
    }

    template <std::input_iterator It>
    void assign(It first, It last) {
        // The storage is kept for reuse, so the range must not point into this list.
        clear();
        append(first, last);
    }
    template <std::input_iterator It>
    iterator insert(const_iterator position, It first, It last) {
        // Kept as an index because growth would leave the iterator dangling.
        const size_t at = static_cast<size_t>(position - begin());
        if (at == size_) {
            append(first, last);
            return begin() + at;
        }
        // Inserting inside: the tail is kept aside and follows the new IDs. As for a vector, the IDs
        // inserted must not come from the list itself.
        SyllableIDList rest(begin() + at, end());
        // Inserting 3, 4 at index 2 of 1, 2, 5 sets 5 aside, cuts the list to 1, 2, then adds 3, 4
        // and 5.
        size_ = at;
        for (; first != last; ++first) push_back(static_cast<uint16_t>(*first));
        for (uint16_t id : rest) push_back(id);
        return begin() + at;
    }
    iterator insert(const_iterator position, uint16_t id) {
        const uint16_t one[] = {id};
        return insert(position, one, one + 1);
    }
    iterator erase(const_iterator first, const_iterator last) {
        const size_t from = static_cast<size_t>(first - begin());
        const size_t to = static_cast<size_t>(last - begin());
        // Erasing indexes 1 and 2 of 1, 2, 3, 4 moves the 4 to index 1 and leaves a size of 2. The
        // storage does not shrink.
        std::copy(begin() + to, end(), begin() + from);
        size_ -= to - from;
        return begin() + from;
    }
    iterator erase(const_iterator position) { return erase(position, position + 1); }

    friend bool operator==(const SyllableIDList& a, const SyllableIDList& b) {
        // Compares IDs, not where they are stored. The sizes must be tested first, as std::equal
        // would otherwise read past a shorter b.
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const SyllableIDList& a, const std::vector<uint16_t>& b) {
        return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend std::strong_ordering operator<=>(const SyllableIDList& a, const SyllableIDList& b) {
        // A prefix sorts before its extensions: 1, 2 comes before 1, 2, 3, which comes before 1,
        // 3.
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }
    friend std::strong_ordering operator<=>(const SyllableIDList& a, const std::vector<uint16_t>& b) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Adds the IDs at the end; IDs held contiguously are copied at once.
    template <std::input_iterator It>
    void append(It first, It last) {
        if constexpr (std::contiguous_iterator<It> && std::same_as<std::iter_value_t<It>, uint16_t>) {
            const auto count = static_cast<size_t>(last - first);
            // An empty range may have a null pointer, which must not reach memcpy.
            if (count == 0) return;
            reserve(size_ + count);
            std::memcpy(data() + size_, std::to_address(first), count * sizeof(uint16_t));
            size_ += static_cast<uint32_t>(count);
        } else {
            // Forward iterators can be measured without using them up, so one reservation serves
            // the whole loop; single-pass input grows as it is read.
            if constexpr (std::forward_iterator<It>) reserve(size_ + static_cast<size_t>(std::distance(first, last)));
            for (; first != last; ++first) push_back(static_cast<uint16_t>(*first));
        }
    }
    void release() {
        delete[] heap_;
        heap_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }
    // Takes `other`'s IDs, leaving it empty; its heap storage changes hands.
    void take(SyllableIDList& other) noexcept {
        size_ = other.size_;
        if (other.heap_) {
            heap_ = other.heap_;
            capacity_ = other.capacity_;
            // Clearing the source's pointer keeps its destructor from freeing the block now owned
            // here.
            other.heap_ = nullptr;
            other.capacity_ = 0;
        } else {
            std::memcpy(inline_, other.inline_, sizeof inline_);
        }
        other.size_ = 0;
    }

    uint16_t* heap_ = nullptr;  // set once the IDs outgrow the list's own storage
    // With 32-bit counts and 64-bit pointers the object takes 8 + 4 + 4 + 16 = 32 bytes.
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;  // of `heap_`
    uint16_t inline_[inlineCapacity] = {};
};

}  // namespace pinloom
