/*
 * Tallies lookup answers by a text key and writes the totals as a table. Each answer, for an
 * address or a network, is reduced to one string that picks its row; writing sorts a copy, so
 * counting can go on afterwards.
 */
#include "answer_counts.h"

#include <algorithm>

#include "network_answer.h"

void AnswerCounts::Count(std::string_view input, const Answer& answer, SummaryKey by)
{
    switch (by) {
        case SummaryKey::Name:
            Count(AnswerText(input, answer));
            break;
        case SummaryKey::Code:
            Count(AnswerCode(input, answer));
            break;
        case SummaryKey::Asn:
            Count(AsCountKey(input, answer));
            break;
        case SummaryKey::Both:
            // The code and the text, apart at a tab, which neither holds.
            Count(std::string(AnswerCode(input, answer)) + '\t' + AnswerText(input, answer));
            break;
    }
}

void AnswerCounts::CountNetwork(const std::vector<NetworkPart>& parts, SummaryKey by)
{
    if (by == SummaryKey::Both) {
        Count(NetworkSummary(parts, SummaryKey::Code) + '\t' + NetworkSummary(parts));
        return;
    }
    Count(NetworkSummary(parts, by));
}

void AnswerCounts::Count(std::string_view answer)
{
    const auto [found, added] = slots_.try_emplace(answer, rows_.size());
    if (added) {
        rows_.emplace_back(std::string(answer), 0);
        // The erase has to come first: emplace leaves an equal key in place, and that key would
        // still refer to the caller's text, often a temporary.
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
        // Highest count first; equal counts go by key, so the order doesn't depend on which answer
        // came first.
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return rows;
}

void AnswerCounts::Write(AnswerWriter& writer) const
{
    writer.WriteCountHeader();
    for (const auto& [key, count] : Rows()) {
        // "FR\tFrance" gives tab 2, code "FR" and text "France"; without a tab, substr(0, npos)
        // makes the code the whole key, the same as the text.
        const std::size_t tab = key.find('\t');
        const std::string_view code = std::string_view(key).substr(0, tab);
        writer.WriteCount(code, tab == std::string::npos ? key : std::string_view(key).substr(tab + 1),
                          count);
    }
}
