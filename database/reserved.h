// Special-purpose addresses (IANA's registries): private, shared, link-local,
// documentation, benchmarking, multicast and the like, which no country's
// range holds. Their answer stays UNKOWN; the flag tells scripts why.
#pragma once

#include <cstdint>

#include "database6.h"

// Whether an IPv4 address number lies in a special-purpose block.
bool IsReserved4(std::uint32_t address);

// Whether an IPv6 address lies in a special-purpose block (the unspecified
// address, discard-only, documentation, multicast and the like).
bool IsReserved6(const Address6& address);
