// A time as the headers of the databases give a source's date.
#pragma once

#include <ctime>
#include <string>

// `time` in UTC as strftime's `format` writes it: a source date and where it
// comes from ("%Y-%m-%d (the file's build time)").
std::string UtcDate(std::time_t time, const char* format);
