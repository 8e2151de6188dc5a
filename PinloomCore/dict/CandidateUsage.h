// How often and when a personal word was used; stored with personal words in the personal trie and
// ordered by count, then by last use.
#pragma once

#include <cstdint>
#include <functional>

namespace pinloom {

struct CandidateUsage {
    uint64_t count = 0;
    double lastUsedAt = 0;  // seconds since 1970
    bool operator==(const CandidateUsage&) const = default;

    friend bool operator<(const CandidateUsage& a, const CandidateUsage& b) {
        return a.count < b.count || (a.count == b.count && a.lastUsedAt < b.lastUsedAt);
    }
    friend bool operator>(const CandidateUsage& a, const CandidateUsage& b) { return b < a; }
    friend bool operator<=(const CandidateUsage& a, const CandidateUsage& b) { return !(b < a); }
    friend bool operator>=(const CandidateUsage& a, const CandidateUsage& b) { return !(a < b); }
};

}  // namespace pinloom

template <>
struct std::hash<pinloom::CandidateUsage> {
    size_t operator()(const pinloom::CandidateUsage& u) const noexcept {
        return std::hash<uint64_t>{}(u.count) * 31 + std::hash<double>{}(u.lastUsedAt);
    }
};
