#pragma once
// A hash map from text to a small value with open addressing: the keys are copied into one
// block of text and the entries lie in one array, so an insert allocates nothing most of the
// time (large folder scans and CSV look-ups). Entries keep their insertion order.
#include <cstdint>
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

template <typename V>
class TextMap {
public:
    struct Entry {
        uint32_t key_at;
        uint32_t key_len;
        uint32_t hash;
        V value;
    };

    void reserve(size_t n) {
        entries_.reserve(n);
        if (n * 2 > slots_.size()) rehash(n * 2);
    }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // The value under `key`, inserted as V{} when absent.
    V& operator[](std::string_view key) {
        const uint32_t h = hash_of(key);
        if (slots_.empty() || (entries_.size() + 1) * 4 > slots_.size() * 3) rehash(std::max<size_t>(16, slots_.size() * 2));
        size_t i = h & mask_;
        for (;; i = (i + 1) & mask_) {
            const uint32_t s = slots_[i];
            if (s == 0) break;
            Entry& e = entries_[s - 1];
            if (e.hash == h && key_of(e) == key) return e.value;
        }
        slots_[i] = static_cast<uint32_t>(entries_.size() + 1);
        if (entries_.size() == entries_.capacity()) entries_.reserve(grown(entries_.capacity(), 1));
        entries_.push_back({static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(key.size()), h, V{}});
        append_text(text_, key);
        return entries_.back().value;
    }

    const V* find(std::string_view key) const {
        if (slots_.empty()) return nullptr;
        const uint32_t h = hash_of(key);
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const uint32_t s = slots_[i];
            if (s == 0) return nullptr;
            const Entry& e = entries_[s - 1];
            if (e.hash == h && key_of(e) == key) return &e.value;
        }
    }

    std::string_view key_of(const Entry& e) const { return std::string_view(text_).substr(e.key_at, e.key_len); }
    // In insertion order.
    const std::vector<Entry>& entries() const { return entries_; }

    // Appends to a large block of text, growing it as the map grows its entries.
    static void append_text(std::string& text, std::string_view more) {
        if (more.size() > text.capacity() - text.size()) text.reserve(grown(text.capacity(), text.size() + more.size()));
        text.append(more);
    }

private:
    // Four times the capacity, rather than twice: a large block's pages are only touched as it
    // fills, so the copies on the way (each one touched in full) add up to a third of the end
    // size instead of all of it. First touches are what these large maps cost most.
    static size_t grown(size_t capacity, size_t at_least) { return std::max(capacity * 4, std::max<size_t>(at_least, 16)); }

    static uint32_t hash_of(std::string_view key) {
        const size_t h = std::hash<std::string_view>{}(key);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }
    void rehash(size_t want) {
        size_t n = 16;
        while (n < want) n *= 2;
        slots_.assign(n, 0);
        mask_ = n - 1;
        for (size_t k = 0; k < entries_.size(); ++k) {
            size_t i = entries_[k].hash & mask_;
            while (slots_[i] != 0) i = (i + 1) & mask_;
            slots_[i] = static_cast<uint32_t>(k + 1);
        }
    }

    std::string text_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> slots_;  // 0 empty, else entry index + 1
    size_t mask_ = 0;
};

}  // namespace support
