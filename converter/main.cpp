// terravox-make-data: writes data.dat from Debian's country range list and
// ISO 3166 tables.
#include "command_line.h"
#include "converter.h"
#include "data_paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>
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

// One database file to write: its source and where it goes.
struct Job {
    std::string ranges;
    std::string output;
    Family family;
};

// Converts one source; false, after saying why, when nothing may be written.
bool Convert(const Job& job, const CountryTable& table, Conversion* conversion)
{
    *conversion = ConvertRanges(ReadWholeFile(job.ranges), job.ranges, table, job.family);
    for (const std::string& error : conversion->errors) {
        std::cerr << job.ranges << ": " << error << '\n';
    }
    if (!conversion->errors.empty()) {
        std::cerr << "terravox-make-data: " << conversion->errors.size() << " bad line(s); " << job.output
                  << " was not written\n";
        return false;
    }
    if (conversion->ranges == 0) {
        std::cerr << "terravox-make-data: " << job.ranges << " holds no range of a known country; " << job.output
                  << " was not written\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string torRanges = "/usr/share/tor/geoip";
    std::string ranges = torRanges;
    std::string ranges6;
    std::string part1 = "/usr/share/iso-codes/json/iso_3166-1.json";
    std::string part3 = "/usr/share/iso-codes/json/iso_3166-3.json";
    std::string output;
    std::string output6;
    bool quiet = false;

    CLI::App app("Writes the country databases data.dat (IPv4) and data6.dat (IPv6) from Debian's tor-geoipdb "
                 "range lists (IPFire Location data) and the ISO 3166 tables of iso-codes. A failed run leaves "
                 "the output files as they were.",
                 "terravox-make-data");
    app.add_option("--ranges", ranges, "IPv4 range list, lines of first,last,CC with decimal address numbers")
        ->capture_default_str();
    auto* ranges6Option = app.add_option(
        "--ranges6", ranges6,
        "IPv6 range list, lines of first,last,CC with IPv6 addresses (default: /usr/share/tor/geoip6 when --ranges "
        "is Tor's too; none otherwise)");
    app.add_option("--iso3166-1", part1, "ISO 3166-1 table of iso-codes (JSON)")->capture_default_str();
    app.add_option("--iso3166-3", part3, "ISO 3166-3 table of iso-codes (JSON)")->capture_default_str();
    app.add_option("-o,--output", output,
                   "The IPv4 database file to write (default: data.dat in $XDG_DATA_HOME/terravox-locator, "
                   "~/.local/share/terravox-locator when XDG_DATA_HOME is not set; the folder is made)");
    app.add_option("--output6", output6, "The IPv6 database file to write (default: data6.dat beside --output)");
    app.add_flag("-q,--quiet", quiet, "Print errors only");
    AddVersionFlag(app);
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    if (output.empty()) {
        const std::optional<std::filesystem::path> folder = UserDataFolder();
        if (!folder) {
            std::cerr << "terravox-make-data: neither XDG_DATA_HOME nor HOME names a folder; give --output\n";
            return 1;
        }
        std::error_code error;
        std::filesystem::create_directories(*folder, error);
        if (error) {
            std::cerr << "terravox-make-data: cannot make " << folder->string() << ": " << error.message() << '\n';
            return 1;
        }
        output = (*folder / "data.dat").string();
    }
    if (ranges6Option->count() == 0 && ranges == torRanges) {
        ranges6 = "/usr/share/tor/geoip6";
    }
    if (output6.empty()) {
        output6 = (std::filesystem::path(output).parent_path() / "data6.dat").string();
    }

    std::vector<Job> jobs = {{ranges, output, Family::IPv4}};
    if (!ranges6.empty()) {
        jobs.push_back({ranges6, output6, Family::IPv6});
    }
    try {
        // The locks are held until the new files are in place: a second
        // converter for the same output waits, and one that died is cleaned
        // up after.
        std::vector<std::filesystem::path> targets;
        std::vector<std::unique_ptr<OutputLock>> locks;
        for (const Job& job : jobs) {
            targets.push_back(ResolveOutput(job.output));
            locks.push_back(std::make_unique<OutputLock>(targets.back()));
        }
        const CountryTable table = MakeCountryTable(ReadWholeFile(part1), ReadWholeFile(part3));
        RequireWellKnownCountries(table);
        // Every file is converted before any is written, so a bad source
        // leaves all of them as they were.
        std::vector<Conversion> conversions(jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!Convert(jobs[i], table, &conversions[i])) {
                return 1;
            }
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            WriteFileAtomically(targets[i], conversions[i].text);
        }
        if (!quiet) {
            for (const std::string& note : table.notes) {
                std::cerr << "note: " << note << '\n';
            }
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                for (const std::string& warning : conversions[i].warnings) {
                    std::cerr << jobs[i].ranges << ": " << warning << '\n';
                }
                std::cerr << "Wrote " << conversions[i].ranges << " ranges to " << jobs[i].output << " ("
                          << conversions[i].unknown << " of unknown country left out)\n";
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "terravox-make-data: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
