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
#include "database/network_cover.h"

// A flat table of the answers in the order first given, found by their text.
class AnswerCounts {
public:
    // Counts the answer to `input` by what `by` says.
    void Count(std::string_view input, const Answer& answer, SummaryKey by);

    // The rows through `writer`, after the format's header.
    void Write(AnswerWriter& writer) const;

    // Counts a network's answer: one answer as an address's, a mix by its shares.
    void CountNetwork(const std::vector<NetworkPart>& parts, SummaryKey by);

private:
    // Counts `key` as it stands.
    void Count(std::string_view key);

    // The answers, most frequent first, and alphabetically among equals.
    std::vector<std::pair<std::string, std::size_t>> Rows() const;

    std::deque<std::pair<std::string, std::size_t>> rows_;  // a deque keeps the texts where they are
    std::unordered_map<std::string_view, std::size_t> slots_;
};
