// The standard's "parse a constructor string": a whole-URL pattern text is cut
// into its components by a state machine over the lenient token list.
#include "steps.h"

namespace framework::acl::url_pattern {

using base::ErrorOr;

namespace {

// Walks the tokens with one index. component_start_ marks where the current component begins, and
// a change of state stores the text between the two. Where the meaning of a stretch shows only at
// its end, the parser rewinds and reads it again in the right state. One object serves one run.
class ConstructorParser {
public:
    // Decoding first makes token positions count code points, which component_string relies on
    // when it cuts input_.
    explicit ConstructorParser(std::string_view input) : input_(decode_utf8(input)) {}

    ErrorOr<Init> run() {
        tokens_ = TRY(tokenize(input_, Policy::kLenient));
        while (token_index_ < tokens_.size()) {
            // One token per round by default. change_state and rewind set the index themselves and
            // zero this, so the additions below do not skip the token the new state must see
            // first.
            token_increment_ = 1;
            if (tokens_[token_index_].type == TokenType::kEnd) {
                // The end came without a ':' outside a group, so there is no scheme. The text is
                // read again from its start as a hash, a search or, failing both, a path.
                if (state_ == State::kInit) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::kHash, 1);
                    else if (is_search_prefix())
                        change_state(State::kSearch, 1);
                    else
                        change_state(State::kPathname, 0);
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::kAuthority) {
                    rewind_and_set_state(State::kHostname);
                    token_index_ += token_increment_;
                    continue;
                }
                change_state(State::kDone, 0);
                break;
            }
            // Delimiters inside braces do not split the URL: the '/' in "{a/b}" stays in its
            // component. Tokens are skipped until the depth returns to zero.
            if (tokens_[token_index_].type == TokenType::kOpen) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[token_index_].type == TokenType::kClose) {
                    // The closing token goes on to step(), where no test accepts it, so the parser
                    // just moves past it.
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            TRY(step());
            token_index_ += token_increment_;
        }
        if (result_[kHostname] && !result_[kPort])
            result_[kPort] = std::string();
        return result_;
    }

private:
    // The order matters: change_state compares these values as ranks to find out which components
    // were passed over.
    enum class State {
        kInit,
        kProtocol,
        kAuthority,
        kUsername,
        kPassword,
        kHostname,
        kPort,
        kPathname,
        kSearch,
        kHash,
        kDone
    };

    ErrorOr<void> step() {
        switch (state_) {
        case State::kInit:
            // Only this ':' proves that the text starts with a scheme, so the scheme is read again
            // from the start in its own state.
            if (is_char(token_index_, ':'))
                rewind_and_set_state(State::kProtocol);
            break;
        case State::kProtocol:
            if (is_char(token_index_, ':')) {
                // Must come before change_state, while component_start_ and token_index_ still
                // enclose the scheme, and before special_scheme_ is tested below.
                TRY(compute_special_scheme());
                State next = State::kPathname;
                std::size_t skip = 1;
                if (is_char(token_index_ + 1, '/') && is_char(token_index_ + 2, '/')) {
                    next = State::kAuthority;
                    skip = 3;
                } else if (special_scheme_) {
                    next = State::kAuthority;
                }
                change_state(next, skip);
            }
            break;
        case State::kAuthority:
            // An '@' shows that the text before it was user information, so it is read again to
            // split "user:pw" at the ':'. Without one, a ':' here may just as well introduce a
            // port.
            if (is_char(token_index_, '@'))
                rewind_and_set_state(State::kUsername);
            else if (is_char(token_index_, '/') || is_search_prefix() || is_hash_prefix())
                rewind_and_set_state(State::kHostname);
            break;
        case State::kUsername:
            if (is_char(token_index_, ':'))
                change_state(State::kPassword, 1);
            else if (is_char(token_index_, '@'))
                change_state(State::kHostname, 1);
            break;
        case State::kPassword:
            if (is_char(token_index_, '@'))
                change_state(State::kHostname, 1);
            break;
        case State::kHostname:
            // Inside brackets a ':' belongs to the address. In "[::1]:8080" only the last one, met
            // at depth 0, starts the port.
            if (is_char(token_index_, '['))
                ++ipv6_depth_;
            else if (is_char(token_index_, ']'))
                --ipv6_depth_;
            else if (is_char(token_index_, ':') && ipv6_depth_ == 0)
                change_state(State::kPort, 1);
            else if (is_char(token_index_, '/'))
                change_state(State::kPathname, 0);
            else if (is_search_prefix())
                change_state(State::kSearch, 1);
            else if (is_hash_prefix())
                change_state(State::kHash, 1);
            break;
        case State::kPort:
            if (is_char(token_index_, '/'))
                change_state(State::kPathname, 0);
            else if (is_search_prefix())
                change_state(State::kSearch, 1);
            else if (is_hash_prefix())
                change_state(State::kHash, 1);
            break;
        case State::kPathname:
            if (is_search_prefix())
                change_state(State::kSearch, 1);
            else if (is_hash_prefix())
                change_state(State::kHash, 1);
            break;
        case State::kSearch:
            if (is_hash_prefix())
                change_state(State::kHash, 1);
            break;
        case State::kHash:
        case State::kDone:
            break;
        }
        return {};
    }

    // kInit, kAuthority and kDone have no component of their own, so leaving them stores nothing.
    static std::optional<Component> component_of(State state) {
        switch (state) {
        case State::kProtocol:
            return kProtocol;
        case State::kUsername:
            return kUsername;
        case State::kPassword:
            return kPassword;
        case State::kHostname:
            return kHostname;
        case State::kPort:
            return kPort;
        case State::kPathname:
            return kPathname;
        case State::kSearch:
            return kSearch;
        case State::kHash:
            return kHash;
        default:
            return std::nullopt;
        }
    }

    // Stores the component that ends at the current token, then moves past skip delimiter tokens.
    // The text must be taken before token_index_ moves.
    void change_state(State next, std::size_t skip) {
        if (auto component = component_of(state_))
            result_[*component] = component_string();
        if (state_ != State::kInit && next != State::kDone) {
            auto rank = [](State s) { return static_cast<int>(s); };
            // protocol, authority, username, password come before the host.
            bool before_host = rank(state_) <= rank(State::kPassword);
            bool before_path = rank(state_) <= rank(State::kPort);
            bool before_search = rank(state_) <= rank(State::kPathname);
            if (before_host &&
                (next == State::kPort || next == State::kPathname || next == State::kSearch ||
                 next == State::kHash) &&
                !result_[kHostname])
                result_[kHostname] = std::string();
            if (before_path && (next == State::kSearch || next == State::kHash) && !result_[kPathname])
                result_[kPathname] = special_scheme_ ? "/" : "";
            if (before_search && next == State::kHash && !result_[kSearch])
                result_[kSearch] = std::string();
        }
        state_ = next;
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    // Unlike change_state this stores nothing, because the text just read has not been assigned to
    // a component yet.
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    // Looking ahead past the end yields the last token, so step() can test two tokens further
    // without a bounds check. The token list must not be empty.
    const Token& safe_token(std::size_t index) const {
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }
    bool is_char(std::size_t index, char32_t value) const {
        const Token& token = safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value)
            return false;
        return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
               token.type == TokenType::kInvalidChar;
    }
    // A '?' may also be a modifier. After a name, a regular expression, a closing brace or an
    // asterisk it belongs to that group: the '?' in "/:id?" stays in the path, while the one in
    // "/a?b" starts the search.
    bool is_search_prefix() const {
        if (is_char(token_index_, '?'))
            return true;
        const Token& token = tokens_[token_index_];
        if (token.value != U"?")
            return false;
        if (token_index_ == 0)
            return true;
        auto previous = safe_token(token_index_ - 1).type;
        return !(previous == TokenType::kName || previous == TokenType::kRegexp ||
                 previous == TokenType::kClose || previous == TokenType::kAsterisk);
    }
    bool is_hash_prefix() const { return is_char(token_index_, '#'); }

    std::string component_string() const {
        std::size_t start = safe_token(component_start_).index;
        std::size_t end = tokens_[token_index_].index;
        return encode_utf8(std::u32string_view(input_).substr(start, end - start));
    }

    // The scheme may itself be a pattern, so it is compiled and tried against the special schemes.
    // "http{s}?" counts as special because at least one of them matches.
    ErrorOr<void> compute_special_scheme() {
        auto protocol = TRY(compile_component(component_string(), canonicalize_protocol, kDefaultOptions));
        special_scheme_ = matches_special_scheme(protocol);
        return {};
    }

    std::u32string input_;
    std::vector<Token> tokens_;
    Init result_;
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    std::size_t ipv6_depth_ = 0;
    bool special_scheme_ = false;
    State state_ = State::kInit;
};

}  // namespace

base::ErrorOr<Init> parse_constructor_string(std::string_view input) {
    return ConstructorParser(input).run();
}

}  // namespace framework::acl::url_pattern
