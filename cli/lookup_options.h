// What terravox-lookup's command line asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "answer_filter.h"
#include "answer_writer.h"
#include "database/source_date.h"
#include "lookup_input.h"
#include "networks_of.h"

struct LookupOptions {
    std::string data;         // empty: the first of the usual places
    std::string data6;        // with data6Named
    bool data6Named = false;  // --data6 was given
    std::string asn;          // --asn: the AS data; empty: asn.dat beside the database
    bool wantAs = false;  // the run asks for the AS (a field, --by asn, an AS in a filter or --networks-of)
    OutputStyle style;
    bool summary = false;
    bool info = false;
    bool noCache = false;
    long maxAge = kDefaultMaxAge;     // days a database's source may be old before a run says so; 0: never
    std::vector<LookupInput> inputs;  // none: standard input
    // --in-lines: the addresses found in each line (the first, or --all of
    // them), or the one in --field N, split at --delimiter.
    bool inLines = false;
    bool allInLine = false;
    std::size_t field = 0;  // 0: anywhere in the line
    std::string delimiter;  // empty: runs of spaces and tabs
    AnswerFilter filter;
    FoundKinds found;
    // --networks-of: the networks of these countries instead of answers.
    std::vector<std::string> networksOf;      // two- or three-letter codes, upper case
    std::vector<std::uint32_t> networksOfAs;  // or AS numbers
    NetworksFormat networksFormat = NetworksFormat::Tsv;
    bool cidr = false;
    bool resolve = false;  // --resolve: host names are looked up
    // --threads: how many threads answer a file of addresses at once; 0:
    // every core the process may use, for files of kThreadsFrom bytes or more.
    unsigned threads = 0;
};

// The size from which a file is answered by every core unless --threads says otherwise.
inline constexpr std::uint64_t kThreadsFrom = std::uint64_t{1} << 20;

// Reads the command line into `options`. --help, --help-all and --version
// print to `out`, a usage error to `err`; either gives the status to exit
// with. Nothing when the command goes on.
std::optional<int> ParseLookupOptions(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                                      LookupOptions* options);
