/*
 * Writes a time as UTC text, empty when strftime reports no characters written.
 */
#include "utc_date.h"

std::string UtcDate(std::time_t time, const char* format)
{
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[128];
    return std::strftime(text, sizeof text, format, &parts) > 0 ? text : "";
}
