// The parts of a network of addresses and what each answers, as typed
// addresses would be answered: for networks given as input, and for the
// networks of a country.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "database/base/address_range.h"
#include "database/indexed_database.h"
#include "database/text/lookup.h"

// A part of a network and what every address of it answers: a country's
// range, LOCAL, or no range (NotFound).
struct NetworkPart {
    Address6 first;
    Address6 last;
    Answer answer;
};

// The network in parts, in address order, as typed addresses would answer
// them. Nothing when the database failed (its FailureMessage() says why).
std::optional<std::vector<NetworkPart>> CoverNetwork(IndexedDatabase& database, const AddressRange& network);
