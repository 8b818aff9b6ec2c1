#include <unistd.h>

#include <iostream>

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
    return RunLookupCommand(argc, argv, in, out, std::cerr);
}
