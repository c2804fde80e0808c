/*
 * Keeps the named rows in rows_ and an open-addressing hash index over them in slots_, so that a
 * lookup hashes the name and probes slots rather than searching rows_. Both inserting methods pass
 * a new row to index(), which places it or rebuilds the slots; find() relies on every row having a
 * slot.
 */
#include <framework/acl.h>

#include <cstring>

namespace framework::acl {

namespace {

// A word at a time, as the names are short; never 0, which marks an empty
// slot. A tail shorter than a word is read as the last whole word of the
// name, overlapping the one before.
std::uint64_t hash_name(std::string_view name) {
    constexpr std::uint64_t kMultiplier = 0xff51afd7ed558ccdULL;
    std::uint64_t hash = (name.size() + 1) * 0x9e3779b97f4a7c15ULL;
    auto mix = [&](std::uint64_t word) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    };
    auto word_at = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, name.data() + at, sizeof word);
        return word;
    };
    if (name.size() < 8) {
        std::uint64_t word = 0;
        for (std::size_t at = 0; at < name.size(); ++at)
            word = (word << 8) | static_cast<unsigned char>(name[at]);
        mix(word);
        return hash | 1;
    }
    std::size_t at = 0;
    for (; at + 8 <= name.size(); at += 8)
        mix(word_at(at));
    if (at < name.size())
        mix(word_at(name.size() - 8));
    // Setting the low bit keeps a real hash from being 0.
    return hash | 1;
}

}  // namespace

ContextTable& ContextTable::operator=(const ContextTable& other) {
    if (this != &other) {
        rows_ = other.rows_;
        // Slots hold iterators into rows_, so copied ones would point into the other table; they
        // are rebuilt from this table's own rows.
        reindex();
    }
    return *this;
}

std::vector<ExecutionContext>& ContextTable::operator[](std::string_view name) {
    auto row = rows_.find(name);
    if (row == rows_.end()) {
        row = rows_.emplace(std::string(name), std::vector<ExecutionContext>()).first;
        index(row);
    }
    return row->second;
}

ContextTable::iterator ContextTable::emplace_hint(const_iterator hint, std::string name,
                                                  std::vector<ExecutionContext> contexts) {
    auto before = rows_.size();
    auto row = rows_.emplace_hint(hint, std::move(name), std::move(contexts));
    // A duplicate name adds no row, and indexing it again would give it a second slot.
    if (rows_.size() != before)
        index(row);
    return row;
}

ContextTable::const_iterator ContextTable::find(std::string_view name) const {
    // With no slots, the mask below would wrap round and the probe would read past the vector.
    if (slots_.empty())
        return rows_.end();
    std::uint64_t hash = hash_name(name);
    std::size_t mask = slots_.size() - 1;
    // Ends because at least half the slots are empty.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == 0)
            return rows_.end();
        if (slot.hash == hash && detail::equal(slot.row->first, name))
            return slot.row;
    }
}

void ContextTable::index(iterator row) {
    // Four rows fit 8 slots; the fifth (10 > 8) rebuilds with 16.
    if (rows_.size() * 2 > slots_.size())
        reindex();  // takes in the new row too
    else
        place(row);
}

void ContextTable::reindex() {
    // The size stays a power of two, as masking with size - 1 requires.
    std::size_t size = 8;
    while (size < rows_.size() * 2)
        size *= 2;
    slots_.assign(size, Slot{});
    for (auto row = rows_.begin(); row != rows_.end(); ++row)
        place(row);
}

void ContextTable::place(iterator row) {
    std::uint64_t hash = hash_name(row->first);
    std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at].hash != 0)
        at = (at + 1) & mask;
    slots_[at] = {hash, row};
}

}  // namespace framework::acl
