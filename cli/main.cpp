// terravox-lookup: the country of each address given, read or found.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "database/indexed_database.h"
#include "fd_stream.h"
#include "lookup_command.h"

int main(int argc, char* argv[])
{
    // Standard input and output through buffers that keep the reason a read
    // or a write failed.
    FdInputBuffer input(STDIN_FILENO);
    FdOutputBuffer output(STDOUT_FILENO);
    std::istream in(&input);
    std::ostream out(&output);
    std::unique_ptr<IndexedDatabase> kept;
    const int status = RunLookupCommand(argc, argv, in, out, std::cerr, &kept);
    // The answers are out (the command flushed them and said whether they
    // could be written): the process ends here, and the exit takes back the
    // database's memory at once rather than piece by piece.
    out.flush();
    std::cerr.flush();
    std::fflush(nullptr);  // whatever went through the C library's streams
    std::_Exit(status);
}
