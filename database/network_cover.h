// The parts of a network of addresses and what each answers, as typed
// addresses would be answered: for networks given as input, and for the
// networks of a country.
#pragma once

#include <vector>

#include "database/base/address_range.h"
#include "database/base/answer.h"
#include "database/base/result.h"
#include "database/indexed_database.h"

// The network in parts, in address order, as typed addresses would answer
// them: a country's range, LOCAL, or no range (NotFound), each with its AS
// when the run asks for it. Fails when the database does.
Result<std::vector<NetworkPart>> CoverNetwork(IndexedDatabase& database, const AddressRange& network);
