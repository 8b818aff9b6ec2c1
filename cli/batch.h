// One run's answers: each input of terravox-lookup looked up and written, or
// counted for the summary, until the output fails or the database does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "address_finder.h"
#include "answer_counts.h"
#include "answer_writer.h"
#include "database/base/typed_address.h"
#include "database/indexed_database.h"
#include "database/network_cover.h"
#include "line_reader.h"
#include "lookup_options.h"
#include "lookup_status.h"
#include "network_answer.h"
#include "stream_sink.h"

// On cache lines of its own: the parts of a file, answered on threads of
// their own, are made one after the other, and one part's counters on a
// line with the next part's writer slowed both threads (by a third in JSON).
class alignas(64) Batch {
public:
    Batch(IndexedDatabase& database, const LookupOptions& options, std::ostream& out, std::ostream& err);

    // A part of a file, answered on a thread of its own into `out` and `err`,
    // which the run writes in order: no header, lookups from the compiled
    // index only. It stops at a line it cannot answer so (a network, a
    // damaged block), which the run then answers on its own thread.
    struct Part {};
    Batch(IndexedDatabase& database, const LookupOptions& options, std::ostream& out, std::ostream& err,
          Part);

    // Whether a file may be answered in parts: each input's answer is its
    // own, and the compiled index answers.
    bool Splittable() const;

    // A part of this run's, answering into `out` and `err`.
    std::unique_ptr<Batch> NewPart(std::ostream& out, std::ostream& err) const;

    // The lines a part answered before it stopped, or all of its lines,
    // since the part began.
    std::size_t Answered() const { return answered_; }
    void BeginPart() { answered_ = 0; }

    // Counts lines that a reader cut (see kMaxLineBytes), said at the end.
    void CountCutLines(std::size_t lines) { cutLines_ += lines; }

    // Takes a part's exit status, matches and cut lines in.
    void Absorb(const Batch& part);

    // Answers one input, which is followed by a zero byte: true, or false when
    // a part stopped at it. Fails when the database does.
    Result<bool> AnswerInput(std::string_view input);

    // Answers every line of `lines`, as inputs or as lines that hold
    // addresses: true, or false when a part stopped at one (Answered() says
    // where). Fails when the database does.
    Result<bool> AnswerLines(std::istream& lines);

    // Writes what is held, and the summary.
    LookupStatus End();

    void Flush() { writer_.Flush(); }

private:
    // AnswerLines: each line as an input of its own, in groups (see
    // AnswerInGroups), or with --in-lines each line for the addresses it holds.
    Result<bool> AnswerInGroups(LineReader& reader);
    Result<bool> AnswerEachLine(LineReader& reader);

    // AnswerInput for an input AnswerInGroups read as typed text of either
    // family (when it is not written as a network): the same answer, from the
    // address read.
    Result<bool> AnswerRead(std::string_view input, const TypedAddress& read);

    // An input's answer, counted, filtered and written.
    void Record(std::string_view input, const Answer& answer);

    // --resolve: each address of a host name, answered as "name (address)".
    Status AnswerName(std::string_view name);

    // A network: the answers that cover it, in their shares.
    Status AnswerNetwork(std::string_view input, const TypedNetwork& network);

    // Once a run: IPv6 addresses answer UNKOWN because there is no IPv6 database.
    void SayIfNoIPv6Data(std::string_view input, const Answer& answer);

    void Tally(const Answer& answer);

    // --in-lines: the line's addresses, answered, and the line written when
    // one of them passes the filter.
    Status AnswerInLine(std::string_view line);

    // The answer for an address found in a line: dotted IPv4 from the
    // number the finder read, as the text reads.
    Result<Answer> FindFound(const FoundAddress& address);

    // The addresses of the line that are asked for, with their answers.
    Status FindInLine(std::string_view line);

    IndexedDatabase& database_;
    const LookupOptions& options_;
    std::ostream& out_;
    std::ostream& err_;
    StreamSink sink_;
    AnswerWriter writer_;
    AnswerCounts counts_;
    LookupStatus status_ = LookupStatus::AllFound;
    bool matched_ = false;  // something passed --only and --except
    bool saidNoIPv6Data_ = false;
    std::size_t lineNumber_ = 0;
    std::vector<LineAnswer> found_;
    bool part_ = false;         // a part of a file, answered on a thread of its own
    std::size_t answered_ = 0;  // lines answered by AnswerLines
    std::size_t cutLines_ = 0;  // lines longer than kMaxLineBytes, cut
};
