// What a library call gives back: its value, or the message that says why
// there is none. The library returns these; only programs print.
#pragma once

#include <string>
#include <utility>
#include <variant>

// What kind of failure it was, for a caller that does something else for
// one cause than for another.
enum class FailureKind {
    Other,        // nothing a caller tells apart
    Damaged,      // what is there cannot be read as what it should be
    NotFound,     // what was named is not there
    OutOfMemory,  // memory ran out
    InputOutput,  // reading or writing failed
};

// Why a call failed, in words fit for a message after the program's name.
struct Failure {
    std::string message;
    FailureKind kind = FailureKind::Other;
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

    // The failure's message and kind; only when not Ok().
    const std::string& Message() const { return std::get<1>(outcome_).message; }
    FailureKind Kind() const { return std::get<1>(outcome_).kind; }
    const Failure& Why() const { return std::get<1>(outcome_); }

private:
    std::variant<T, Failure> outcome_;
};

// A call that gives back nothing but whether it worked.
using Status = Result<>;
