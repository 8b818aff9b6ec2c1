#include "file_rounds.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "fd_stream.h"
#include "file_parts.h"

namespace {

// The bytes of file a thread answers in a round. Each round ends with the
// threads waiting for the slowest and starts with one reading on its own:
// rounds of 1 MiB a thread took 5 % more time than these, for 6 MiB less
// memory in TSV (30 MiB less in JSON, whose answers are six times TSV's).
constexpr std::size_t kPartBytes = std::size_t{2} << 20;

// The room a part's answers are given for each byte of the part: enough for
// JSON, whose answers to plain addresses are eleven times their lines, so
// that its buffer is not grown (cleared and copied) three times over in the
// first round. Only the pages written are taken; a small part asks for
// little, so that many threads on a small file hold no more than they need.
constexpr std::size_t kAnswerRoomPerByte = 16;

// A thread's part of a round and what it made of it; kept from round to
// round with its memory.
struct RoundPart {
    std::string_view text;
    MemoryOutput out;
    MemoryOutput err;
    std::unique_ptr<Batch> batch;
    bool whole = false;  // every line answered
    std::exception_ptr failure;

    void Begin(std::string_view part)
    {
        text = part;
        out.Empty();
        out.Reserve(kAnswerRoomPerByte * part.size());
        err.Empty();
        batch->BeginPart();
        whole = false;
        failure = nullptr;
    }
};

void AnswerPart(RoundPart* part) noexcept
{
    try {
        MemoryInput lines(part->text);
        const Result<bool> answered = part->batch->AnswerLines(lines);
        part->whole = answered && *answered;  // a part stops where the database fails, too
        part->batch->Flush();
    } catch (...) {
        part->failure = std::current_exception();
    }
}

// Answers a round's first `count` parts at once, a thread each (this one
// takes the first).
void AnswerParts(std::vector<RoundPart>& parts, std::size_t count)
{
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) {
        try {
            threads.emplace_back(AnswerPart, &parts[i]);
        } catch (const std::system_error&) {
            AnswerPart(&parts[i]);  // no thread to be had: this one answers the part
        }
    }
    AnswerPart(&parts[0]);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Writes a round's first `count` parts in order, answering on this thread
// the rest of any part that stopped.
Status WriteParts(Batch& batch, std::vector<RoundPart>& parts, std::size_t count, std::ostream& out,
                  std::ostream& err)
{
    const std::span<RoundPart> round(parts.data(), count);
    for (RoundPart& part : round) {
        if (part.failure) {
            std::rethrow_exception(part.failure);
        }
        if (!part.out || !part.err) {
            // A memory stream fails only when memory runs out.
            return Failure{"out of memory", FailureKind::OutOfMemory};
        }
    }
    for (RoundPart& part : round) {
        batch.Flush();
        const std::string_view answers = part.out.View();
        out.write(answers.data(), static_cast<std::streamsize>(answers.size()));
        err << part.err.View();
        batch.Absorb(*part.batch);
        if (!part.whole) {
            MemoryInput rest(AfterLines(part.text, part.batch->Answered()));
            if (const Result<bool> answered = batch.AnswerLines(rest); !answered) {
                return answered.Why();
            }
        }
        if (!out) {
            break;
        }
    }
    return {};
}

}  // namespace

std::size_t ThreadsFor(const LookupOptions& options, int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return 1;
    }
    if (options.threads > 0) {
        return options.threads;
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (static_cast<std::uint64_t>(info.st_size) < kThreadsFrom ||
        ::sched_getaffinity(0, sizeof cores, &cores) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(CPU_COUNT(&cores), 1));
}

Status AnswerInParts(Batch& batch, int fd, std::size_t threads, const std::string& path, std::ostream& out,
                     std::ostream& err)
{
    RoundReader reader(fd, threads * kPartBytes);
    std::vector<RoundPart> parts(threads);
    for (RoundPart& part : parts) {
        part.batch = batch.NewPart(part.out, part.err);
    }
    for (;;) {
        std::string_view round;
        const Result<bool> more = reader.Next(&round);
        if (!more) {
            return more.Kind() == FailureKind::OutOfMemory
                       ? more.Why()
                       : Failure{"cannot read " + path + ": " + more.Message(), FailureKind::InputOutput};
        }
        if (!*more) {
            batch.CountCutLines(reader.CutLines());
            return {};
        }
        Status outcome;
        if (batch.Splittable()) {
            const std::vector<std::string_view> texts = SplitAtLineEnds(round, threads);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                parts[i].Begin(texts[i]);
            }
            AnswerParts(parts, texts.size());
            outcome = WriteParts(batch, parts, texts.size(), out, err);
        } else {
            MemoryInput lines(round);
            if (const Result<bool> answered = batch.AnswerLines(lines); !answered) {
                outcome = answered.Why();
            }
        }
        if (!outcome || !out) {
            return outcome;
        }
    }
}
