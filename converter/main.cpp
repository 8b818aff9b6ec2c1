// terravox-make-data: writes data.dat from Debian's country range list and
// ISO 3166 tables.
#include "command_line.h"
#include "converter.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
        const CountryTable table = MakeCountryTable(ReadWholeFile(part1), ReadWholeFile(part3));
        const Conversion conversion = ConvertRanges(ReadWholeFile(ranges), ranges, table);
        for (const std::string& error : conversion.errors) {
            std::cerr << ranges << ": " << error << '\n';
        }
        if (!conversion.errors.empty()) {
            std::cerr << "terravox-make-data: " << conversion.errors.size() << " bad line(s); " << output
                      << " was not written\n";
            return 1;
        }
        WriteFileAtomically(output, conversion.text);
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
