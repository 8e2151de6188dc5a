// A published field of a view model: a value whose observers hear of every change. Views observe
// it to redraw; a field's change rule runs after the value is stored, with the previous value.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace pinloom::settings {

template <class T>
class Published {
public:
    using Observer = std::function<void(const T& value)>;

    explicit Published(T initial = T()) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& operator()() const { return value_; }
    const T& get() const { return value_; }

    // Stores `value` and tells every observer, also when it equals the old one (as a view model's
    // plain assignment does); the change rule, when set, runs last with the previous value.
    void set(T value) {
        T previous = std::exchange(value_, std::move(value));
        notify();
        if (rule_) rule_(previous);
    }

    // Calls `observer` after every change until `removeObserver` with the returned id.
    uint64_t observe(Observer observer) {
        observers_.emplace(++nextID_, std::move(observer));
        return nextID_;
    }
    void removeObserver(uint64_t id) { observers_.erase(id); }

    // The view model's own rule for this field.
    void setChangeRule(std::function<void(const T& previous)> rule) { rule_ = std::move(rule); }

private:
    // An observer may remove itself or others (a view replaced by another's observer goes with its
    // own): each is looked up again before its call, and called through a copy that outlives removal.
    void notify() {
        std::vector<uint64_t> ids;
        ids.reserve(observers_.size());
        for (const auto& entry : observers_) ids.push_back(entry.first);
        for (uint64_t id : ids) {
            auto found = observers_.find(id);
            if (found == observers_.end()) continue;
            Observer observer = found->second;
            observer(value_);
        }
    }

    T value_;
    std::map<uint64_t, Observer> observers_;
    uint64_t nextID_ = 0;
    std::function<void(const T&)> rule_;
};

// Calls `changed` after every change of `field`; the returned function stops that.
template <class T>
std::function<void()> watch(Published<T>& field, std::function<void()> changed) {
    const uint64_t id = field.observe([changed = std::move(changed)](const T&) { changed(); });
    return [&field, id] { field.removeObserver(id); };
}

}  // namespace pinloom::settings
