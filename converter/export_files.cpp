/*
 * Turns a run's country databases, and AS data where a path to it is given, into export files held
 * in memory. PrepareExports reads the networks and the AS data, settles the folder and name the
 * files take, and has one Exporter make each requested kind. The contents go into the caller's
 * PreparedFiles, and the first failure ends the run of steps with its message.
 */
#include "export_files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>

#include "country_table.h"
#include "database/base/as_data.h"
#include "database/base/text_file.h"
#include "database/country_networks.h"
#include "database/data_header.h"
#include "database/indexed_database.h"
#include "database/source_date.h"
#include "output_files.h"

namespace {

Result<std::vector<CountryNetwork>> ReadNetworks(const std::filesystem::path& data,
                                                 const std::filesystem::path& data6)
{
    DatabaseFiles files;
    files.data = data.string();
    files.data6 = data6.string();
    Result<std::unique_ptr<IndexedDatabase>> database =
        IndexedDatabase::Open(files, false, [](const std::string&) {});
    if (!database) {
        return Failure{database.Message()};
    }
    return NetworksOf(**database, {});
}

// What the files say of their source; their build time is the source's day,
// or, where it states none, now.
ExportSource DescribeExported(const std::filesystem::path& data, const std::string& header, SourceKind kind)
{
    const std::string stated = ReadDataHeader(header).date;
    // The date is the source's own text; the MaxMind DB's description must be UTF-8.
    const std::string date = stated.empty() ? "not stated" : InUtf8(stated, "", nullptr);
    ExportSource source{data, std::string(InfoOf(kind).title) + ", source date " + date, 0};
    const std::optional<std::chrono::sys_days> day = SourceDay(date);
    // A stated day counts from its midnight in UTC, so 2024-03-01 gives 1709251200; exports of the
    // same dated source thus carry the same build time whenever they are made.
    const auto built = day ? std::chrono::system_clock::time_point(*day) : std::chrono::system_clock::now();
    source.buildEpoch = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(built.time_since_epoch()).count());
    return source;
}

// The AS data at `path`; none when the path is empty.
Result<std::optional<AsData>> ReadAsData(const std::string& path)
{
    if (path.empty()) {
        // A success that holds nothing, distinct from a Failure: PrepareExports tests `!as` for
        // the failure first, then `*as` for whether there is data.
        return std::optional<AsData>();
    }
    Result<AsData> data = LoadAsData(path);
    if (!data) {
        return Failure{"the AS data " + data.Message()};
    }
    return std::optional<AsData>(std::move(*data));
}

std::string TellExported(ExportKind kind, const Exporter& exporter, const std::vector<ExportedFile>& made)
{
    const std::string ases =
        exporter.WithAs() ? " and " + std::to_string(exporter.AsNetworks()) + " AS networks" : "";
    std::string line = "Exported " + std::to_string(exporter.Networks()) + " networks" + ases + " as " +
                       ExportKindName(kind) + " to ";
    for (std::size_t i = 0; i < made.size(); ++i) {
        line += (i == 0 ? "" : ", ") + made[i].path.string();
    }
    return line;
}

}  // namespace

std::string AsDataToExport(const std::string& beside)
{
    std::error_code unreadable;
    // The error_code overload does not throw on a path it cannot examine; that counts as no file,
    // and the exports go without AS.
    return std::filesystem::is_regular_file(beside, unreadable) ? beside : std::string();
}

Result<std::vector<std::string>> PrepareExports(const ExportRequest& request, PreparedFiles* files)
{
    std::vector<std::string> told;
    if (request.exports.empty()) {
        return told;
    }
    // Each family falls back by itself, so one may come from a temporary file and the other from
    // the database in place.
    const Result<std::vector<CountryNetwork>> networks =
        ReadNetworks(request.read.empty() ? request.data.string() : request.read,
                     request.read6.empty() ? request.data6.string() : request.read6);
    if (!networks) {
        return Failure{networks.Message()};
    }
    const Result<std::optional<AsData>> as = ReadAsData(request.asn);
    if (!as) {
        return Failure{as.Message()};
    }
    std::filesystem::path named = request.data;  // the exports are named after it
    if (!request.folder.empty()) {
        const std::string folder = request.folder.string();
        // The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would be
        // negative and pass for control characters.
        if (!request.folder.is_absolute() || std::any_of(folder.begin(), folder.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            })) {
            return Failure{"the export folder must be an absolute path without control characters, not \"" +
                           Excerpt(folder) + "\""};
        }
        std::error_code error;
        // A folder that already exists is no error. By now the databases and AS data have loaded,
        // so a failure there leaves no new folder behind.
        std::filesystem::create_directories(request.folder, error);
        if (error) {
            return Failure{"cannot make the export folder " + request.folder.string() + ": " +
                           error.message()};
        }
        // Only the folder changes: /srv/data.dat with the folder /exports gives /exports/data.dat,
        // and the mmdb export becomes /exports/data.mmdb.
        named = request.folder / request.data.filename();
    }
    // The exporter keeps a reference to the networks and a pointer to the AS data, so both results
    // must outlive it.
    Exporter exporter(*networks, *as ? &**as : nullptr,
                      DescribeExported(named, request.header, request.kind));
    for (const ExportKind each : request.exports) {
        Result<std::vector<ExportedFile>> made = exporter.Make(each);
        if (!made) {
            return Failure{std::string(ExportKindName(each)) + ": " + made.Message()};
        }
        for (const ExportedFile& file : *made) {
            // Files added before a failure stay in `files`; nothing here takes them out again.
            if (const Result<std::string> added = files->Add(file.path, file.contents); !added) {
                return Failure{added.Message()};
            }
        }
        told.push_back(TellExported(each, exporter, *made));
    }
    return told;
}
