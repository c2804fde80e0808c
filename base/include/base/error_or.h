// Errors as values. An operation that can fail returns ErrorOr<T>; the caller
// either handles the error or passes it up with TRY. Only impossible states
// abort (MUST, VERIFY).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// The source place of a fatal error. Built from the compiler's builtins rather
// than std::source_location, which clang 14 (the fuzzing compiler) lacks.
struct SourcePlace {
    // As `where` is a default argument of fatal, these builtins give the place of the call to
    // fatal, so a failed MUST or VERIFY reports the line that uses the macro, not this header.
    const char* file = __builtin_FILE();
    unsigned line = __builtin_LINE();
};

// Callers leave `where` out; passing a SourcePlace made elsewhere would report that other place.
[[noreturn]] void fatal(std::string_view message, SourcePlace where = SourcePlace{});

// The plain error: a display text, shown to the user or handed to a page as is.
class Error {
public:
    static Error from_string(std::string text) { return Error(std::move(text)); }
    // The context, if any, goes in front and the code at the end: code 2 with context "open" gives
    // "open: No such file or directory (os error 2)" on Linux.
    static Error from_errno(int code, std::string_view context = {});

    const std::string& text() const { return text_; }
    bool operator==(const Error&) const = default;

private:
    // Private and explicit, so a string never turns into an Error unasked: a function returning
    // ErrorOr<std::string> can return a string and have it taken as the value.
    explicit Error(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Index 0 of the variant is the value, index 1 the error. Reading the side that is not held throws
// std::bad_variant_access, so callers test is_error() first.
template <typename T, typename E = Error>
class [[nodiscard]] ErrorOr {
public:
    using ValueType = T;
    using ErrorType = E;

    // Lets a function return a plain value. E is shut out so that it reaches the error constructor
    // below, and ErrorOr itself so that copies and moves keep their own constructors. The default
    // U = T lets a braced list build a T.
    template <typename U = T>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::remove_cvref_t<U>, E>)&&(!std::is_same_v<std::remove_cvref_t<U>, ErrorOr>)
            ErrorOr(U&& value)
        : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
    // Implicit, so that TRY can return the bare error from a function whose ErrorOr has another T
    // but the same E.
    ErrorOr(E error) : storage_(std::in_place_index<1>, std::move(error)) {}

    bool is_error() const { return storage_.index() == 1; }
    explicit operator bool() const { return !is_error(); }

    T& value() & { return std::get<0>(storage_); }
    const T& value() const& { return std::get<0>(storage_); }
    // Moves the value out but leaves the index at 0: the object still reports success afterwards,
    // with a moved-from value inside.
    T release_value() { return std::move(std::get<0>(storage_)); }

    const E& error() const { return std::get<1>(storage_); }
    E release_error() { return std::move(std::get<1>(storage_)); }

private:
    std::variant<T, E> storage_;
};

// Success without a value, for error types other than Error. The flag alone decides the state; E
// must be default-constructible because an error object exists on success too, and error() then
// returns that default.
template <typename E>
class [[nodiscard]] ErrorOr<void, E> {
public:
    using ValueType = void;
    using ErrorType = E;

    ErrorOr() = default;
    ErrorOr(E error) : error_(std::move(error)), failed_(true) {}

    bool is_error() const { return failed_; }
    explicit operator bool() const { return !failed_; }
    // Does nothing, but TRY and MUST end with this call, so it lets them work on void results.
    void release_value() {}
    const E& error() const { return error_; }
    E release_error() { return std::move(error_); }

private:
    E error_{};
    bool failed_ = false;
};

// Error has no default constructor, so the flag layout above cannot hold it. A variant with an
// empty first alternative takes its place, and error() on a success throws here.
template <>
class [[nodiscard]] ErrorOr<void, Error> {
public:
    using ValueType = void;
    using ErrorType = Error;

    ErrorOr() = default;
    ErrorOr(Error error) : error_(std::move(error)) {}

    bool is_error() const { return error_.index() == 1; }
    explicit operator bool() const { return !is_error(); }
    void release_value() {}
    const Error& error() const { return std::get<1>(error_); }
    Error release_error() { return std::move(std::get<1>(error_)); }

private:
    // Default construction picks std::monostate at index 0, which is_error() reads as success.
    std::variant<std::monostate, Error> error_;
};

}  // namespace base

// Early return of the error; otherwise the expression's value.
#define TRY(expression)                                                                                      \
    ({                                                                                                       \
        auto _try_result = (expression);                                                                     \
        if (_try_result.is_error()) [[unlikely]]                                                             \
            return _try_result.release_error();                                                              \
        _try_result.release_value();                                                                         \
    })

// For results that cannot fail unless the program is wrong.
#define MUST(expression)                                                                                     \
    ({                                                                                                       \
        auto _must_result = (expression);                                                                    \
        if (_must_result.is_error()) [[unlikely]]                                                            \
            ::base::fatal("MUST failed: " #expression);                                                      \
        _must_result.release_value();                                                                        \
    })

// The condition runs in every build, unlike assert under NDEBUG, so it may have side effects. The
// do-while makes the macro one statement, fit for an unbraced if with an else.
#define VERIFY(condition)                                                                                    \
    do {                                                                                                     \
        if (!(condition)) [[unlikely]]                                                                       \
            ::base::fatal("VERIFY failed: " #condition);                                                     \
    } while (0)
