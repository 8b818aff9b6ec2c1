/*
 * Sorts command-line arguments into addresses and files of addresses, and recognises a call with a
 * single argument that is no option.
 */
#include "lookup_input.h"

#include <filesystem>
#include <system_error>

bool NamesFile(const std::string& value)
{
    std::error_code ignored;
    return value == "-" ||
           (std::filesystem::exists(value, ignored) && !std::filesystem::is_directory(value, ignored));
}

bool OneInputAlone(int argc, const char* const* argv)
{
    return argc == 2 && argv[1][0] != '\0' && argv[1][0] != '-';
}
