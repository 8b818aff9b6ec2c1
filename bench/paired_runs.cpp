// Whole processes timed against each other, for tools/bench.sh: runs the
// commands in turn, round after round, so that the machine's other work
// weighs on each alike, each with standard input and output on /dev/null.
//   paired_runs ROUNDS -- COMMAND... [-- COMMAND...]...
// Prints a line for each command: its median wall-clock milliseconds, its
// median minor page faults, and the median over the rounds of its time
// divided by the first command's in the same round.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Run {
    double milliseconds;
    double faults;
};

// Runs `command` once; nothing when it cannot be started.
bool RunOnce(char* const* command, Run* run)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(command[0], command);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
        return false;
    }
    run->milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run->faults = static_cast<double>(usage.ru_minflt);
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
    std::vector<char**> commands;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;  // ends the command before it
            if (i + 1 < argc) {
                commands.push_back(argv + i + 1);
            }
        }
    }
    if (rounds < 1 || commands.empty()) {
        std::fprintf(stderr, "usage: paired_runs ROUNDS -- COMMAND... [-- COMMAND...]...\n");
        return 2;
    }
    std::vector<std::vector<Run>> runs(commands.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < commands.size(); ++k) {
            Run run{};
            if (!RunOnce(commands[k], &run)) {
                std::fprintf(stderr, "paired_runs: cannot run %s\n", commands[k][0]);
                return 1;
            }
            runs[k].push_back(run);
        }
    }
    for (std::size_t k = 0; k < commands.size(); ++k) {
        std::vector<double> times;
        std::vector<double> faults;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round) {
            times.push_back(runs[k][round].milliseconds);
            faults.push_back(runs[k][round].faults);
            ratios.push_back(runs[k][round].milliseconds / runs[0][round].milliseconds);
        }
        std::printf("%.3f %.0f %.3f\n", Median(times), Median(faults), Median(ratios));
    }
    return 0;
}
