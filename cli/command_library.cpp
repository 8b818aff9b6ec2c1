// The whole command, option parser and streams, as a library that
// terravox-lookup loads for the command lines its quick path does not take
// (see quick_answer.h). Its one entry point is the command's main.
#include "command_library.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "database/indexed_database.h"
#include "fd_stream.h"
#include "lookup_command.h"

extern "C" [[gnu::visibility("default")]] int TerravoxLookupMain(int argc, char* argv[])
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
