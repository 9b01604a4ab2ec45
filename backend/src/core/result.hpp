#pragma once
// Errors as values: an error carries a message text; Result<T> holds either a
// value or an error.
#include <string>
#include <utility>
#include <optional>
#include <variant>

namespace melvo {

struct Error {
    std::string text;
    const std::string& message() const { return text; }
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

// A failure or nothing.
using Status = std::optional<Error>;

}  // namespace melvo
