#pragma once
// Errors as values: Result<T, E> holds either a value or an error; the error
// is an Error (a message text) unless the caller needs more, as the model
// client does with its status.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace melvo {

struct Error {
    std::string text;
    const std::string& message() const { return text; }
};

// Marks the error side where T and E could be mistaken for each other.
template <class E>
struct Failure {
    E error;
};
template <class E>
Failure<std::decay_t<E>> failure(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E = Error>
class Result {
    static_assert(!std::is_same_v<T, E>, "a value and its error need distinct types");

public:
    // An empty error: only for frameworks that need a value to assign into.
    Result() : v_(std::in_place_index<1>) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
    Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success, or what went wrong, for work that gives no value: true means
// success here too.
template <class E>
class Result<void, E> {
public:
    Result() = default;  // success
    Result(E error) : error_(std::move(error)) {}
    Result(Failure<E> f) : error_(std::move(f.error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

}  // namespace melvo
