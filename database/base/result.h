// What a library call gives back: its value, or the message that says why
// there is none. The library returns these; only programs print.
#pragma once

#include <string>
#include <utility>
#include <variant>

// Why a call failed, in words fit for a message after the program's name.
struct Failure {
    std::string message;
};

template <class T = std::monostate>
class [[nodiscard]] Result {
public:
    Result() requires std::is_same_v<T, std::monostate> : outcome_(T{}) {}
    Result(T value) : outcome_(std::move(value)) {}
    Result(Failure failure) : outcome_(std::move(failure)) {}

    bool Ok() const { return outcome_.index() == 0; }
    explicit operator bool() const { return Ok(); }

    // The value; only when Ok().
    T& operator*() { return std::get<0>(outcome_); }
    const T& operator*() const { return std::get<0>(outcome_); }
    T* operator->() { return &std::get<0>(outcome_); }
    const T* operator->() const { return &std::get<0>(outcome_); }

    // The failure's message; only when not Ok().
    const std::string& Message() const { return std::get<1>(outcome_).message; }

private:
    std::variant<T, Failure> outcome_;
};

// A call that gives back nothing but whether it worked.
using Status = Result<>;
