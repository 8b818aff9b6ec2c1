// --summary: how often each answer was given.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "answer_writer.h"

// A flat table of the answers in the order first given, found by their text.
class AnswerCounts {
public:
    // Counts the answer to `input` by what `by` says.
    void Count(std::string_view input, const Answer& answer, SummaryKey by);

    // The rows through `writer`, after the format's header.
    void Write(AnswerWriter& writer) const;

    // Counts `key` as it stands (a network's one-line answer, say).
    void Count(std::string_view key);

private:
    // The answers, most frequent first, and alphabetically among equals.
    std::vector<std::pair<std::string, std::size_t>> Rows() const;

    std::deque<std::pair<std::string, std::size_t>> rows_;  // a deque keeps the texts where they are
    std::unordered_map<std::string_view, std::size_t> slots_;
};
