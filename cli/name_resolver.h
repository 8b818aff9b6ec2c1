// --resolve: a host name's addresses, as the system's resolver gives them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/base/result.h"

// Whether `text` can be a host name: letters, digits, '-' and '.', with at
// least one letter, at most 253 bytes.
bool IsHostName(std::string_view text);

// The addresses getaddrinfo gives for `name`, each once, in its order, as
// text; fails with the resolver's words.
Result<std::vector<std::string>> ResolveName(const std::string& name);
