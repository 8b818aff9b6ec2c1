// The AS of an address for a run of lookups: from the compiled AS index while
// there is a usable one (see compiled_index_as_reader.h), otherwise from
// asn.dat's text, read once; the compiled AS index is written afterwards for
// the next run. An answer's name lives as long as the AsLookup.
//
// A compiled AS index is used only when it was made from the very asn.dat
// named. A block of it found damaged in the middle of a run hands over to the
// text for the rest of the run, with the same answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "database/base/address.h"
#include "database/base/answer.h"
#include "database/base/as_data.h"
#include "database/base/file_identity.h"
#include "database/base/result.h"
#include "database/compiled/compiled_index_blocks.h"

class CompiledAsIndexReader;

// On cache lines of its own: every lookup reads it (see BlockFlags).
class alignas(64) AsLookup {
public:
    // Reads the asn.dat at `path`; fails with what is wrong with it.
    static Result<std::unique_ptr<AsLookup>> Open(const std::string& path);
    // The same, answering from the compiled AS index at `compiledIndex` where
    // it was made from this very asn.dat, without reading the text; with
    // `withText` (for --info) the text is read all the same, and the compiled
    // AS index checked whole. An empty `compiledIndex`: none is used or
    // written. Fails, with what is wrong with it, when the text is read and
    // does not load.
    static Result<std::unique_ptr<AsLookup>> Open(const std::string& path, const std::string& compiledIndex,
                                                  bool withText, IndexUse use = IndexUse::Batch);
    ~AsLookup();
    AsLookup(const AsLookup&) = delete;
    AsLookup& operator=(const AsLookup&) = delete;

    // The AS that holds an address of either family, as the text answers
    // it: its number and name, and with `range` the range of the AS that
    // holds the address (the compiled AS index reads less without). Several
    // threads may ask at once. Fails when the compiled AS index turned out
    // damaged and the text, which answers the rest of the run, did not load.
    Result<AsAnswer> Find(const IpAddress& address, bool range = false) const;

    // Reads the text now unless it is read: what Data() and NameOf() need
    // when the run answers from the compiled AS index. Fails, with what is
    // wrong with it, when it does not load.
    Status LoadText() const;
    // The whole of the data: for the networks of an AS, and --info. Read from
    // the text the first time it is asked for unless LoadText() was; fails as
    // LoadText() does.
    Result<const AsData*> Data() const;
    // An AS's name in `data` (Data()) as answers carry it: "" where the data
    // names it not.
    static const char* NameOf(const AsData& data, std::uint32_t asn);

    // Whether the answers come from the compiled AS index, and what became
    // of it (its path and "used", or why not).
    bool CompiledIndexUsed() const;
    const std::string& CompiledIndexState() const { return indexState_; }

    // Writes the compiled AS index for the next run when this one answered
    // from the text, asn.dat is unchanged since it was opened, and there is
    // a place for it. Fails, with the reason, when it cannot be written.
    Status SaveCompiledIndex() const;

private:
    // The indexed database finds the AS of an address whose family it has
    // decided, through FindIn and FetchAhead.
    friend class IndexedDatabase;

    AsLookup(std::string path, std::string compiledIndex);
    // Opens the compiled AS index where it is usable; with `checkAll`,
    // every block is read and checked now.
    void OpenCompiledIndex(bool checkAll, IndexUse use);
    // Reads the text unless it is read; nullptr, with the failure kept, when
    // it does not load. Under `loading_`.
    const AsData* LoadedText() const;
    // After a damaged block: the text for the rest of the run; nullptr when
    // it does not load.
    const AsData* HandOver() const;
    // Find into `found`, the family decided: an IPv4 address number or an
    // IPv6 address.
    template <class Address>
    Status FindIn(const Address& address, bool range, AsAnswer* found) const;
    // Fetches ahead what FindIn reads of the compiled AS index for the
    // address (see CompiledIndexBlocks::FetchAhead), so that the country's
    // lookup runs while it arrives.
    template <class Address>
    void FetchAhead(const Address& address, bool segments) const;
    // Why the text did not load.
    Failure TextFailure() const;

    std::string path_;
    std::string compiledPath_;
    FileIdentity identity_;  // of asn.dat when opened, before anything was read
    // Kept after a hand-over, unused: the answers it gave name its names.
    std::unique_ptr<CompiledAsIndexReader> compiled_;
    std::string indexState_;
    mutable std::mutex loading_;
    mutable std::unique_ptr<AsData> text_;
    mutable std::string failure_;  // why the text did not load
    // The text, once it answers: from the start when there is no usable
    // compiled AS index, or after a hand-over.
    mutable std::atomic<const AsData*> answering_ = nullptr;
};
