#include "answer_counts.h"

#include <algorithm>

void AnswerCounts::Count(std::string_view answer)
{
    const auto [found, added] = slots_.try_emplace(answer, rows_.size());
    if (added) {
        rows_.emplace_back(std::string(answer), 0);
        slots_.erase(found);  // keyed again by the row's own copy of the text
        slots_.emplace(rows_.back().first, rows_.size() - 1);
        ++rows_.back().second;
        return;
    }
    ++rows_[found->second].second;
}

std::vector<std::pair<std::string, std::size_t>> AnswerCounts::Rows() const
{
    std::vector<std::pair<std::string, std::size_t>> rows(rows_.begin(), rows_.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return rows;
}

void AnswerCounts::Write(AnswerWriter& writer) const
{
    writer.WriteCountHeader();
    for (const auto& [answer, count] : Rows()) {
        writer.WriteCount(answer, count);
    }
}
