// Kinds the command line names (a source's kind, an export), kept in tables
// whose entries have a `kind` and a `name`: the lookups by name and the lists
// of names, written once for every such table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The kind `name` names in `table`, or nothing.
template <class Table>
auto KindNamed(const Table& table, std::string_view name) -> std::optional<decltype(table[0].kind)>
{
    for (const auto& entry : table) {
        if (name == entry.name) {
            return entry.kind;
        }
    }
    return std::nullopt;
}

// The names of `table`, in its order.
template <class Table>
std::vector<std::string> KindNameList(const Table& table)
{
    std::vector<std::string> names;
    for (const auto& entry : table) {
        names.emplace_back(entry.name);
    }
    return names;
}

// The same names in one line: "tor, dbip, ...".
template <class Table>
std::string KindNames(const Table& table)
{
    std::string names;
    for (const auto& entry : table) {
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    }
    return names;
}
