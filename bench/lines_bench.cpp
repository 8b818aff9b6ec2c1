// The command's rate on the text people have: a combined-format log line by
// line with --in-lines (and --field 1), against the same addresses alone, one
// a line. In process, from the compiled index, so that the figures are the
// command's work and not the disk's. TERRAVOX_BENCH_DATA names data.dat.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/lookup_command.h"

namespace {

constexpr int kLines = 100000;

// An output that takes everything and keeps nothing, as /dev/null does.
class Discard : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The inputs: addresses alone (0), or each at the start of a log line (1, 2).
const std::string& Input(bool logLines)
{
    static const std::vector<std::string> inputs = [] {
        std::mt19937 random(1);
        std::string addresses;
        std::string log;
        for (int i = 0; i < kLines; ++i) {
            const std::uint32_t a = random();
            const std::string address = std::to_string(a >> 24) + '.' + std::to_string(a >> 16 & 255) + '.' +
                                        std::to_string(a >> 8 & 255) + '.' + std::to_string(a & 255);
            addresses += address + '\n';
            log += address +
                   " - - [10/Oct/2000:13:55:36 -0700] \"GET /index.html HTTP/1.1\" 200 2326 "
                   "\"https://example.com/\" \"Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101\"\n";
        }
        return std::vector<std::string>{addresses, log};
    }();
    return inputs[logLines ? 1 : 0];
}

void BM_AnswerLines(benchmark::State& state)
{
    char cache[] = "/tmp/terravox-bench-XXXXXX";
    if (::mkdtemp(cache) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    ::setenv("XDG_CACHE_HOME", cache, 1);
    const char* data =
        std::getenv("TERRAVOX_BENCH_DATA") != nullptr ? std::getenv("TERRAVOX_BENCH_DATA") : "data.dat";
    std::vector<const char*> argv = {"terravox-lookup", "--data", data, "--max-age", "0"};
    if (state.range(0) == 1) {
        argv.push_back("--in-lines");
    } else if (state.range(0) == 2) {
        argv.insert(argv.end(), {"--field", "1"});
    }
    const std::string& input = Input(state.range(0) != 0);
    for (auto _ : state) {
        std::istringstream in(input);
        Discard discard;
        std::ostream out(&discard);
        std::ostringstream err;
        benchmark::DoNotOptimize(RunLookupCommand(static_cast<int>(argv.size()), argv.data(), in, out, err));
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    std::filesystem::remove_all(cache);
}
// 0: addresses alone; 1: --in-lines on log lines; 2: --field 1 on the same.
BENCHMARK(BM_AnswerLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
