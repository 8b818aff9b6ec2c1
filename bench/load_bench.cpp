// Loading and lookup speed on a real database. The path comes from the
// TERRAVOX_BENCH_DATA environment variable (tools/bench.sh makes the file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "database/base/text_file.h"
#include "database/database.h"
#include "database/indexed_database.h"
#include "database/window_lookup.h"

namespace {

const char* DataPath()
{
    const char* path = std::getenv("TERRAVOX_BENCH_DATA");
    return path != nullptr ? path : "data.dat";
}

// The yardstick: read the whole file into memory and count its lines.
void BM_ReadFileAndCountLines(benchmark::State& state)
{
    for (auto _ : state) {
        const int fd = ::open(DataPath(), O_RDONLY);
        struct stat info {};
        ::fstat(fd, &info);
        const auto size = static_cast<std::size_t>(info.st_size);
        char* text = static_cast<char*>(std::malloc(size));
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd, text + done, size - done);
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
        std::size_t lines = 0;
        for (const char* p = text;
             (p = static_cast<const char*>(std::memchr(p, '\n', done - (p - text)))) != nullptr; ++p) {
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
        std::free(text);
    }
}
BENCHMARK(BM_ReadFileAndCountLines)->Unit(benchmark::kMillisecond);

void BM_LoadDatabase(benchmark::State& state)
{
    for (auto _ : state) {
        const std::int32_t count = LoadDatabase(DataPath());
        if (count == 0) {
            state.SkipWithError("the database did not load");
            break;
        }
        state.PauseTiming();
        FreeRangeList(&gDatabase);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadDatabase)->Unit(benchmark::kMillisecond);

std::vector<std::uint32_t> RandomAddresses()
{
    std::mt19937 random(7);
    std::vector<std::uint32_t> addresses(1 << 16);
    for (std::uint32_t& address : addresses) {
        address = static_cast<std::uint32_t>(random());
    }
    return addresses;
}

// The window's lookup: one linear scan of the list in file order.
void BM_LinearLookup(benchmark::State& state)
{
    OwnedRangeList owned;
    LoadPaths(owned.get(), DataPath());
    const std::vector<std::uint32_t> addresses = RandomAddresses();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindRange(owned.get(), addresses[i++ & 0xFFFF]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinearLookup)->Unit(benchmark::kMicrosecond);

// The IPv6 database beside it: TERRAVOX_BENCH_DATA6, or data6.dat.
const char* Data6Path()
{
    const char* path = std::getenv("TERRAVOX_BENCH_DATA6");
    return path != nullptr ? path : "data6.dat";
}

// The indexed database of both files from their text, with no compiled
// index: its range indexes built once, as a run without a cache has them.
std::unique_ptr<IndexedDatabase> OpenText(benchmark::State& state)
{
    DatabaseFiles files;
    files.data = DataPath();
    files.data6 = Data6Path();
    Result<std::unique_ptr<IndexedDatabase>> opened =
        IndexedDatabase::Open(files, false, [](const std::string&) {});
    if (!opened) {
        state.SkipWithError(opened.Message().c_str());
        return nullptr;
    }
    return std::move(*opened);
}

// The batch lookup: the same answers through the text's range index, built
// once, an address already read as its number.
void BM_IndexedLookup(benchmark::State& state)
{
    const std::unique_ptr<IndexedDatabase> database = OpenText(state);
    if (!database) {
        return;
    }
    const std::vector<std::uint32_t> addresses = RandomAddresses();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(database->Find(MappedIPv4(addresses[i++ & 0xFFFF])));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexedLookup)->Unit(benchmark::kNanosecond);

// asn.dat: TERRAVOX_BENCH_ASN; empty when it is not set.
const char* AsnPath()
{
    const char* path = std::getenv("TERRAVOX_BENCH_ASN");
    return path != nullptr ? path : "";
}

// What terravox-lookup does for each line: typed text answered by the
// indexed database, from the compiled index (Arg 1) or from the text (Arg 0),
// and with the AS from the compiled AS index beside it (Arg 2, when
// TERRAVOX_BENCH_ASN names an asn.dat).
void BM_IndexedDatabaseFind(benchmark::State& state)
{
    const bool withAs = state.range(0) == 2;
    if (withAs && AsnPath()[0] == '\0') {
        state.SkipWithError("TERRAVOX_BENCH_ASN is not set");
        return;
    }
    char folder[] = "/tmp/terravox-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    DatabaseFiles files;
    files.data = DataPath();
    files.data6 = Data6Path();
    files.compiledIndex = std::string(folder) + "/index.idx";
    files.asn = withAs ? AsnPath() : "";
    files.asnNamed = withAs;
    auto open = [&] { return IndexedDatabase::Open(files, false, [](const std::string&) {}); };
    Result<std::unique_ptr<IndexedDatabase>> database = open();
    const bool compiled = state.range(0) >= 1;
    if (database && compiled && (*database)->SaveCompiledIndex()) {
        database = open();
    }
    if (!database || (*database)->CompiledIndexUsed() != compiled ||
        (withAs && !(*database)->As()->CompiledIndexUsed())) {
        state.SkipWithError("the database did not open as asked");
    } else {
        std::vector<std::string> texts;
        for (const std::uint32_t address : RandomAddresses()) {
            texts.push_back(std::to_string(address >> 24) + '.' + std::to_string(address >> 16 & 255) + '.' +
                            std::to_string(address >> 8 & 255) + '.' + std::to_string(address & 255));
        }
        std::size_t i = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize((*database)->Find(texts[i++ & 0xFFFF].c_str()));
        }
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_IndexedDatabaseFind)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kNanosecond);

// The lines of a data file that are neither empty nor comments: its records,
// when every line makes one.
std::size_t RecordLines(const char* path)
{
    const Result<std::string> text = ReadRegularFile(path);
    std::size_t records = 0;
    TextLines lines(text ? *text : std::string());
    for (std::string_view line; lines.Next(&line);) {
        records += !line.empty() && line.front() != '#' ? 1 : 0;
    }
    return records;
}

// data6.dat's loader, as the window loads it beside data.dat.
void BM_LoadDatabase6(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadWindowDatabase6(Data6Path()));
        state.PauseTiming();
        LoadWindowDatabase6("");  // the ranges freed outside the timing
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(RecordLines(Data6Path()));
}
BENCHMARK(BM_LoadDatabase6)->Unit(benchmark::kMillisecond);

// Addresses in the global unicast block 2000::/3, where the ranges are.
std::vector<IpAddress> RandomAddresses6()
{
    std::mt19937_64 random(7);
    std::vector<IpAddress> addresses(1 << 16);
    for (IpAddress& address : addresses) {
        address = {(random() >> 3) | (std::uint64_t{1} << 61), random()};
    }
    return addresses;
}

void BM_IndexedLookup6(benchmark::State& state)
{
    const std::unique_ptr<IndexedDatabase> database = OpenText(state);
    if (!database) {
        return;
    }
    const std::vector<IpAddress> addresses = RandomAddresses6();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(database->Find(addresses[i++ & 0xFFFF]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexedLookup6)->Unit(benchmark::kNanosecond);

// Resident memory of this process, in bytes.
long Resident()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Keeps each benchmark's time per iteration, to print the ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Iteration ? !seconds_.count(run.run_name.function_name)
                                                  : run.aggregate_name == "median") {
                seconds_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Seconds(const std::string& name) const
    {
        const auto found = seconds_.find(name);
        return found != seconds_.end() ? found->second : 0;
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    struct stat info {};
    if (::stat(DataPath(), &info) != 0) {
        std::fprintf(stderr, "no database at %s: set TERRAVOX_BENCH_DATA\n", DataPath());
        return 1;
    }

    // Memory first, in a fresh process: what the loaded records hold once the
    // file's text is released.
    const long before = Resident();
    const auto started = std::chrono::steady_clock::now();
    const std::int32_t records = LoadDatabase(DataPath());
    const std::chrono::duration<double, std::milli> firstLoad = std::chrono::steady_clock::now() - started;
    const long held = Resident() - before;
    FreeRangeList(&gDatabase);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double read = reporter.Seconds("BM_ReadFileAndCountLines");
    const double load = reporter.Seconds("BM_LoadDatabase");
    const double linear = reporter.Seconds("BM_LinearLookup");
    const double indexed = reporter.Seconds("BM_IndexedLookup");
    std::printf("\n%d records, file of %.1f MiB\n", records, static_cast<double>(info.st_size) / (1 << 20));
    std::printf("first load in a fresh process: %.1f ms\n", firstLoad.count());
    if (read > 0 && load > 0) {
        std::printf("load / (read + count lines): %.2f (goal: at most 4)\n", load / read);
    }
    if (linear > 0) {
        std::printf("linear lookup: %.3f ms each (goal: under 1 ms)\n", linear * 1e3);
    }
    if (indexed > 0) {
        std::printf("indexed lookups: %.1f million per second (goal: at least 5)\n", 1e-6 / indexed);
    }
    const double load6 = reporter.Seconds("BM_LoadDatabase6");
    const double indexed6 = reporter.Seconds("BM_IndexedLookup6");
    if (const std::size_t records6 = RecordLines(Data6Path());
        load6 > 0 && load > 0 && records > 0 && records6 > 0) {
        const double perRecord = load / records;
        const double perRecord6 = load6 / static_cast<double>(records6);
        std::printf("IPv6 load: %.0f ns a record against %.0f ns for IPv4: %.2f (goal: at most 1)\n",
                    perRecord6 * 1e9, perRecord * 1e9, perRecord6 / perRecord);
    }
    if (indexed6 > 0 && indexed > 0) {
        std::printf("IPv6 indexed lookups: %.1f million per second, %.2f of the IPv4 rate\n", 1e-6 / indexed6,
                    indexed / indexed6);
    }
    std::printf("resident after load: %.1f MiB, %.2f times the file (goal: at most 1.5)\n",
                static_cast<double>(held) / (1 << 20),
                static_cast<double>(held) / static_cast<double>(info.st_size));
    benchmark::Shutdown();
    return 0;
}
