// Both families of the database as a batch of lookups uses them: answered
// from the compiled index while there is a usable one, otherwise from the
// text files and their range indexes, and the compiled index written afterwards for
// the next run. An address enters as one IpAddress of either family, or as
// typed text; the family is decided there, once, and IPv4 answered on its own
// paths of 32-bit numbers.
//
// A compiled index is used only when it was made from the very files named (see
// compiled_index_reader.h). A block of it found damaged in the middle of a run hands over to
// the text for the rest of the run, with the same answers. The AS, when the run
// asks for it, is answered in the same way from a compiled AS index of its own
// beside the compiled index (see as_lookup.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "database/as_lookup.h"
#include "database/base/address_range.h"
#include "database/base/answer.h"
#include "database/base/file_identity.h"
#include "database/base/memory_block.h"
#include "database/base/result.h"
#include "database/base/typed_address.h"

class CompiledIndexReader;
struct TextDatabases;

// The files a database is read from.
struct DatabaseFiles {
    std::string data;         // data.dat
    std::string data6;        // data6.dat
    bool data6Named = false;  // named by the user, and so required to load
    // Where the compiled index is kept, and the compiled AS index beside it;
    // empty: none is used or written.
    std::string compiledIndex;
    std::string asn;                 // asn.dat, when the run asks for the AS; empty: it does not
    bool asnNamed = false;           // named by the user, and so required to load
    IndexUse use = IndexUse::Batch;  // how the run will use the compiled indexes
};

// What the text held, for --info.
struct TextSummary {
    std::size_t records = 0;      // of data.dat
    bool holdsARange = false;     // some record of data.dat holds an address
    double loadMilliseconds = 0;  // data.dat's
    bool data6Loaded = false;
    std::size_t records6 = 0;
};

// On cache lines of its own: every lookup of every thread reads it, and
// another object's writes beside it would make each core fetch it again.
class alignas(64) IndexedDatabase {
public:
    // Where a warning goes: something a user should hear of that does not
    // stop the run (a default data6.dat that does not load, its bad lines).
    using Notes = std::function<void(const std::string&)>;

    // Opens the compiled index where it is usable, else loads the text. With
    // `withText` (for --info), the text is loaded whatever the compiled index,
    // and the compiled index is checked whole; the AS data likewise. Fails,
    // with the message, when data.dat does not load or a named data6.dat or
    // asn.dat does not.
    static Result<std::unique_ptr<IndexedDatabase>> Open(const DatabaseFiles& files, bool withText,
                                                         Notes notes);
    ~IndexedDatabase();
    IndexedDatabase(const IndexedDatabase&) = delete;
    IndexedDatabase& operator=(const IndexedDatabase&) = delete;

    // The answer for typed text of either family, as the window answers it.
    // Fails when the compiled index (or the compiled AS index) turned out
    // damaged and the text did not load: the run cannot go on.
    Result<Answer> Find(const char* text);
    // The same for an address already read from text: IPv4 as its dotted text
    // is answered, with the reading's `flags` (TextFlag), IPv6 as typed IPv6
    // text is.
    Result<Answer> Find(const IpAddress& address, std::uint8_t flags = 0);

    // Find for several threads at once: the country from the compiled index
    // only, the AS as As() answers it. Nothing when it cannot answer so (no
    // compiled index, a damaged block, AS data that did not load): Find, on
    // one thread, then can, or says why not.
    std::optional<Answer> FindShared(const char* text) const;
    std::optional<Answer> FindShared(const IpAddress& address, std::uint8_t flags = 0) const;

    // Fetches ahead what the lookups of a group of addresses (those of kind
    // Address) read in the compiled indexes, for a batch that answers them
    // next, in order; nothing without a compiled index. A lookup waits on a
    // few reads of memory, each of which depends on the one before: the
    // first reads of all of them are fetched together, then the segments
    // they lead to (see CompiledIndexBlocks::FetchAhead).
    void FetchAhead(std::span<const TypedAddress> group) const;

    // The network in parts, in order, each with what its addresses answer
    // from the ranges (Country or NotFound; the LOCAL blocks and the AS are
    // the caller's, see network_cover.h): an IPv4-mapped part from data.dat,
    // as its IPv4 addresses. Loads the text (and the AS data's, for
    // As()->Data()) when the run answers from the compiled indexes; fails
    // when it does not load.
    Result<std::vector<NetworkPart>> Cover(const AddressRange& network);

    // Writes the compiled index for the next run when this one read the text,
    // the files are unchanged since, data6.dat (where it is) loaded, and there
    // is a place for it; and the compiled AS index when the run answered the
    // AS from asn.dat's text (AsLookup::SaveCompiledIndex). Fails, with the
    // reason, when one cannot be written.
    Status SaveCompiledIndex() const;

    // For --info: what the text held (loaded only with `withText`, or after
    // a hand-over; nothing otherwise), whether data6.dat exists, and what
    // became of the compiled index.
    std::optional<TextSummary> Text() const;
    bool Data6Exists() const { return data6Exists_; }
    bool CompiledIndexUsed() const { return compiledIndex_ != nullptr; }
    const std::string& CompiledIndexState() const { return indexState_; }
    const DatabaseFiles& Files() const { return files_; }
    // The header at the top of data.dat (`ipv6`: of data6.dat), as
    // HeaderText gives it: from the compiled index while the run uses one, so
    // that such a run reads no text file, else from the file; empty when
    // there is none or it cannot be read.
    std::string HeaderText(bool ipv6) const;
    // The AS data, when the run asked for it and it loaded; nullptr otherwise,
    // and AsState() says why ("" when the run did not ask).
    const AsLookup* As() const { return as_.get(); }
    const std::string& AsState() const { return asState_; }

private:
    IndexedDatabase(const DatabaseFiles& files, Notes notes);
    // With `checkAll`, every block is read and checked now.
    void OpenCompiledIndex(bool checkAll);
    Status LoadText();
    // Opens the AS data the files name; fails only for a named one.
    Status OpenAs(bool withText);
    // Where the compiled AS index is kept: beside the compiled index.
    std::string CompiledAsIndexPath() const;
    // Writes the compiled index of the countries (SaveCompiledIndex).
    Status SaveCountryIndex() const;
    // The country of an address, its family decided: an IPv4 address number
    // or an IPv6 address; with the AS when the run asks for it. A lookup
    // that fails says why in `failed`, which the caller gives back.
    template <class Address>
    Answer FindIn(const Address& address, Status* failed);
    // The answer `answering` gives by the answer rules with FindIn as its
    // lookup of either family; fails when a lookup did.
    template <class Answering>
    Result<Answer> Answered(const Answering& answering);
    // The same from the compiled indexes only, for several threads at once;
    // `answered` false when they could not answer.
    template <class Address>
    Answer FindSharedIn(const Address& address, bool* answered) const;
    // Gives a Country or NotFound answer the AS of `address`; when the AS
    // data cannot answer, `failed` says why.
    template <class Address>
    void AddAs(const Address& address, Answer* answer, Status* failed) const;
    // With AS data, fetches ahead the first reads of the country's lookup in
    // the compiled index and of the AS's, so that their waits overlap.
    template <class Address>
    void FetchBoth(const Address& address) const;
    // One stage of FetchAhead for one address of its family.
    template <class Address>
    void FetchIn(const Address& address, bool segments) const;
    // The parts of first..last of one family from its text index.
    template <class Address>
    void CoverIn(const Address& first, const Address& last, std::vector<NetworkPart>* parts) const;
    // After a damaged block: the text for the rest of the run.
    Status HandOver();
    // Loads the text unless it is loaded; fails when it does not load.
    Status TextLoaded();
    // TextLoaded, and the AS data's text, which the networks' AS need.
    Status TextsLoaded();

    DatabaseFiles files_;
    Notes notes_;
    bool data6Exists_ = false;
    FileIdentity identity_;
    FileIdentity identity6_;
    std::unique_ptr<CompiledIndexReader> compiledIndex_;
    std::unique_ptr<CompiledIndexReader> retiredIndex_;  // after a hand-over, for its answers' names
    std::string indexState_;
    std::unique_ptr<TextDatabases> text_;
    std::unique_ptr<AsLookup> as_;
    std::string asState_;
};
