// A one-off lookup answered without the command's option parser or C++
// streams: starting those takes longer than the rest of such a run (see
// docs/design.md). It takes the commonest command lines, --version alone and
// one address or text to look up (not an option, a file of addresses or a
// network), and answers them as the whole command does with every option at
// its default: the same answer, notes, messages and status.
#pragma once

#include <memory>
#include <optional>

class IndexedDatabase;

// The status to exit with, once the command line is answered; nothing, before
// anything is done, for any other command line. The database the run opened
// is handed to `kept`, as RunLookupCommand hands it.
std::optional<int> AnswerQuickly(int argc, const char* const* argv, std::unique_ptr<IndexedDatabase>* kept);
