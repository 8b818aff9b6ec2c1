// A regular file of addresses answered on several threads at once: read in
// rounds of whole lines, each cut into parts that threads answer from the
// compiled index, written in order, byte for byte as one thread writes them.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "batch.h"
#include "lookup_options.h"

// The threads to answer an open file with: --threads, or every core the
// process may use for a regular file of kThreadsFrom bytes or more; one for
// anything else.
std::size_t ThreadsFor(const LookupOptions& options, int fd);

// The file open at `fd` (named `path` in messages), answered by `threads`
// threads into `out`, with the parts' messages on `err`. Fails when the file
// cannot be read (InputOutput), memory runs out, or the database fails.
Status AnswerInParts(Batch& batch, int fd, std::size_t threads, const std::string& path, std::ostream& out,
                     std::ostream& err);
