#include "lookup_command.h"

#include <iostream>

int main(int argc, char* argv[])
{
    std::ios::sync_with_stdio(false);
    return RunLookupCommand(argc, argv, std::cin, std::cout, std::cerr);
}
