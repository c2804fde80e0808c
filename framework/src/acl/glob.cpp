/*
 * Compiles a label pattern into its literal runs and matches labels against them. compile() also
 * records whether a star opens or closes the pattern, which tells matches_pieces() whether the
 * first and last runs are tied to the label's ends.
 */
#include <framework/acl.h>

#include <algorithm>

namespace framework::acl {

base::ErrorOr<Glob> Glob::compile(std::string_view pattern) {
    Glob glob;
    glob.text_ = std::string(pattern);
    glob.leading_star_ = pattern.starts_with('*');
    glob.trailing_star_ = pattern.ends_with('*');
    std::size_t start = 0;
    // A pattern ending in '*' gets one last round with start at its size, which yields an empty
    // piece and stops.
    while (start <= pattern.size()) {
        auto star = pattern.find('*', start);
        auto piece =
            pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
        if (!piece.empty())
            glob.pieces_.emplace_back(piece);
        if (star == std::string_view::npos)
            break;
        start = star + 1;
    }
    auto stars = std::count(pattern.begin(), pattern.end(), '*');
    if (stars == 0)
        glob.shape_ = Shape::kExact;
    else if (stars == 1 && glob.trailing_star_)
        glob.shape_ = Shape::kPrefix;
    return glob;
}

// With '*' as the only wildcard, taking each literal run at its leftmost
// place is enough: nothing ever needs to backtrack.
bool Glob::matches_pieces(std::string_view label) const {
    // No pieces means only stars, which match any label, or an empty pattern, which matches only
    // the empty label.
    if (pieces_.empty())
        return leading_star_ || label.empty();
    std::size_t first = 0, last = pieces_.size();
    if (!leading_star_) {
        if (!detail::starts_with(label, pieces_.front()))
            return false;
        label.remove_prefix(pieces_.front().size());
        first = 1;
        if (pieces_.size() == 1)
            return trailing_star_ || label.empty();
    }
    if (!trailing_star_) {
        if (last <= first || !detail::ends_with(label, pieces_.back()))
            return false;
        // Prefix and suffix may not share characters: "ab*ba" refuses "aba", since only "a" is
        // left after "ab".
        label.remove_suffix(pieces_.back().size());
        --last;
    }
    for (std::size_t i = first; i < last; ++i) {
        auto at = label.find(pieces_[i]);
        if (at == std::string_view::npos)
            return false;
        label.remove_prefix(at + pieces_[i].size());
    }
    return true;
}

}  // namespace framework::acl
