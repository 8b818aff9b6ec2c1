// terravox-make-data: writes data.dat from Debian's country range list and
// ISO 3166 tables.
#include "command_line.h"
#include "converter.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole file at `path`. A FIFO is read until its writer closes it.
std::string ReadWholeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    }
    std::string text;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
        }
        if (got == 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace

int main(int argc, char* argv[])
{
    std::string ranges = "/usr/share/tor/geoip";
    std::string part1 = "/usr/share/iso-codes/json/iso_3166-1.json";
    std::string part3 = "/usr/share/iso-codes/json/iso_3166-3.json";
    std::string output = "data.dat";
    bool quiet = false;

    CLI::App app("Writes the country database data.dat from Debian's tor-geoipdb range list (IPFire Location "
                 "data) and the ISO 3166 tables of iso-codes. A failed run leaves the output file as it was.",
                 "terravox-make-data");
    app.add_option("--ranges", ranges, "Range list, lines of first,last,CC")->capture_default_str();
    app.add_option("--iso3166-1", part1, "ISO 3166-1 table of iso-codes (JSON)")->capture_default_str();
    app.add_option("--iso3166-3", part3, "ISO 3166-3 table of iso-codes (JSON)")->capture_default_str();
    app.add_option("-o,--output", output, "The database file to write")->capture_default_str();
    app.add_flag("-q,--quiet", quiet, "Print errors only");
    AddVersionFlag(app);
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }

    try {
        // Held until the new file is in place: a second converter for the
        // same output waits, and one that died is cleaned up after.
        const std::filesystem::path target = ResolveOutput(output);
        const OutputLock lock(target);
        const CountryTable table = MakeCountryTable(ReadWholeFile(part1), ReadWholeFile(part3));
        RequireWellKnownCountries(table);
        const Conversion conversion = ConvertRanges(ReadWholeFile(ranges), ranges, table);
        for (const std::string& error : conversion.errors) {
            std::cerr << ranges << ": " << error << '\n';
        }
        if (!conversion.errors.empty()) {
            std::cerr << "terravox-make-data: " << conversion.errors.size() << " bad line(s); " << output
                      << " was not written\n";
            return 1;
        }
        if (conversion.ranges == 0) {
            std::cerr << "terravox-make-data: " << ranges << " holds no range of a known country; " << output
                      << " was not written\n";
            return 1;
        }
        WriteFileAtomically(target, conversion.text);
        if (!quiet) {
            for (const std::string& note : table.notes) {
                std::cerr << "note: " << note << '\n';
            }
            for (const std::string& warning : conversion.warnings) {
                std::cerr << ranges << ": " << warning << '\n';
            }
            std::cerr << "Wrote " << conversion.ranges << " ranges to " << output << " (" << conversion.unknown
                      << " of unknown country left out)\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "terravox-make-data: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
