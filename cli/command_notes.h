// What terravox-lookup says on standard error beside its answers, as lines of
// text, said alike wherever the command says them (lookup_command.cpp,
// batch.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/base/answer.h"
#include "database/indexed_database.h"

// A message as the command says it: its name, the text, a line end.
std::string Said(std::string_view text);

// The answers could not be written, for `reason`.
std::string AnswersNotWritten(std::string_view reason);

// Whether data6.dat comes from another source than data.dat, by their
// headers (or texts), `data6` and `data`: they name different source kinds or
// files. The reason, or empty when they agree or either file names no source
// (written by hand, or before headers did).
std::string Data6SourceMismatch(std::string_view data, std::string_view data6, const DatabaseFiles& files);

// The note on a run whose IPv6 database is of another source than its IPv4
// one; `header` is data.dat's.
std::optional<std::string> Data6Note(const IndexedDatabase& database, std::string_view header);

// The note on an IPv6 address that answers UNKOWN because there is no IPv6
// database (`ipv6Data` false), said once a run.
std::optional<std::string> NoIPv6DataNote(std::string_view input, const Answer& answer, bool ipv6Data,
                                          const std::string& data6);
