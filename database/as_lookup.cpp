/*
 * Answers which AS holds an address, from a compiled index while its blocks are usable and
 * otherwise from the text file. After a successful Open, a null answering_ means that compiled_
 * answers; otherwise it points at text_, and no code sets it back to null. FindIn makes that
 * choice for each lookup and calls HandOver when the index gives up. text_ and failure_ are filled
 * under loading_, while a lookup that already finds the pointer set takes no lock.
 */
#include "database/as_lookup.h"

#include <filesystem>
#include <optional>
#include <type_traits>

#include "database/compiled/compiled_index_as_reader.h"
#include "database/compiled/compiled_index_writer.h"
#include "database/compiled_index_cache.h"

namespace {

// Takes a compiled AS index's answer into `found`; false when there is none.
bool Found(const std::optional<AsAnswer>& answer, AsAnswer* found)
{
    if (answer) {
        *found = *answer;
    }
    return answer.has_value();
}

// The text's answer: the AS that holds the address and the AS's name, which
// lives as long as the data; with `withRange`, the AS's range.
template <class Address>
AsAnswer TextAnswer(const AsData& data, const Address& address, bool withRange)
{
    AsAnswer answer = data.Find(Widened(address));
    if (!withRange) {
        answer.first = {};
        answer.last = {};
    }
    return answer;
}

}  // namespace

AsLookup::AsLookup(std::string path, std::string compiledIndex)
    : path_(std::move(path)), compiledPath_(std::move(compiledIndex)), identity_(IdentityOf(path_.c_str()))
{
}

// Defined here because the header merely declares CompiledAsIndexReader, and destroying a
// unique_ptr to it needs the complete type.
AsLookup::~AsLookup() = default;

Result<std::unique_ptr<AsLookup>> AsLookup::Open(const std::string& path) { return Open(path, {}, false); }

Result<std::unique_ptr<AsLookup>> AsLookup::Open(const std::string& path, const std::string& compiledIndex,
                                                 bool withText, IndexUse use)
{
    std::unique_ptr<AsLookup> lookup(new AsLookup(path, compiledIndex));
    lookup->OpenCompiledIndex(withText, use);
    // With `withText` and a usable index, the text is loaded but answering_ stays null, so the
    // index still answers. A text that does not load fails the opening even then.
    if (withText || !lookup->compiled_) {
        const std::lock_guard lock(lookup->loading_);
        const AsData* text = lookup->LoadedText();
        if (text == nullptr) {
            return Failure{lookup->failure_};
        }
        if (!lookup->compiled_) {
            lookup->answering_ = text;
        }
    }
    return lookup;
}

void AsLookup::OpenCompiledIndex(bool checkAll, IndexUse use)
{
    indexState_ = "none (no cache folder)";
    if (compiledPath_.empty()) {
        return;
    }
    Result<std::unique_ptr<CompiledAsIndexReader>> opened =
        CompiledAsIndexReader::Open(compiledPath_, identity_, use);
    // A failed whole check becomes a Failure, so the code below treats it like an index that did
    // not open and the text answers instead.
    if (opened && checkAll && !(*opened)->CheckAll()) {
        opened = Failure{"damaged"};
    }
    if (opened) {
        compiled_ = std::move(*opened);
        MarkCompiledIndexUsed(compiledPath_);
        indexState_ = compiledPath_ + " (used)";
    } else {
        indexState_ = compiledPath_ + " (not used: " + opened.Message() + ")";
    }
}

const AsData* AsLookup::LoadedText() const
{
    // A non-empty failure_ stops later callers from reading the file again. Once set, text_ is not
    // replaced, so pointers to it stay valid as long as the AsLookup.
    if (!text_ && failure_.empty()) {
        Result<AsData> loaded = LoadAsData(path_);
        if (loaded) {
            text_ = std::make_unique<AsData>(std::move(*loaded));
        } else {
            failure_ = loaded.Message();
        }
    }
    return text_.get();
}

const AsData* AsLookup::HandOver() const
{
    // Several threads may arrive here at once: the first to get the lock loads the text, and the
    // others find it loaded and store the same pointer.
    const std::lock_guard lock(loading_);
    const AsData* text = LoadedText();
    if (text != nullptr) {
        // The release store pairs with the acquire loads of answering_: a thread that sees the
        // pointer also sees the filled AsData behind it.
        answering_.store(text, std::memory_order_release);
    }
    return text;
}

template <class Address>
Status AsLookup::FindIn(const Address& address, bool range, AsAnswer* found) const
{
    const AsData* text = answering_.load(std::memory_order_acquire);
    if (text == nullptr) {
        // A false from the reader moves the whole run to the text, not just this address.
        // compiled_ is not null here, since Open sets answering_ when there is no index.
        if (range ? Found(compiled_->Find(address), found) : compiled_->FindAs(address, found)) {
            return {};
        }
        text = HandOver();
        if (text == nullptr) {
            return TextFailure();
        }
    }
    *found = TextAnswer(*text, address, range);
    return {};
}

// The template's body is in this file, so both address types are instantiated by hand for callers
// elsewhere, such as IndexedDatabase.
template Status AsLookup::FindIn(const std::uint32_t&, bool, AsAnswer*) const;
template Status AsLookup::FindIn(const IpAddress&, bool, AsAnswer*) const;

Result<AsAnswer> AsLookup::Find(const IpAddress& address, bool range) const
{
    AsAnswer found;
    const Status answered =
        IsIPv4(address) ? FindIn(IPv4Number(address), range, &found) : FindIn(address, range, &found);
    if (!answered) {
        return answered.Why();
    }
    return found;
}

template <class Address>
void AsLookup::FetchAhead(const Address& address, bool segments) const
{
    // Relaxed order is enough because the pointer is compared with null and not followed. A stale
    // null costs a needless fetch, as compiled_ outlives a hand-over.
    if (answering_.load(std::memory_order_relaxed) == nullptr) {
        compiled_->FetchAhead(address, segments);
    }
}

template void AsLookup::FetchAhead(const std::uint32_t&, bool) const;
template void AsLookup::FetchAhead(const IpAddress&, bool) const;

Failure AsLookup::TextFailure() const
{
    // Takes loading_ itself, so the caller must not hold it: a std::mutex cannot be locked twice
    // by one thread.
    const std::lock_guard lock(loading_);
    return Failure{failure_};
}

Status AsLookup::LoadText() const
{
    const std::lock_guard lock(loading_);
    if (LoadedText() == nullptr) {
        return Failure{failure_};
    }
    return {};
}

Result<const AsData*> AsLookup::Data() const
{
    const std::lock_guard lock(loading_);
    if (const AsData* text = LoadedText()) {
        return text;
    }
    return Failure{failure_};
}

const char* AsLookup::NameOf(const AsData& data, std::uint32_t asn)
{
    // The names are std::strings of the data, so each ends in a zero byte.
    const std::string_view name = data.NameOf(asn);
    return name.empty() ? "" : name.data();
}

bool AsLookup::CompiledIndexUsed() const
{
    return compiled_ != nullptr && answering_.load(std::memory_order_acquire) == nullptr;
}

Status AsLookup::SaveCompiledIndex() const
{
    const AsData* text = answering_.load(std::memory_order_acquire);
    // Having nothing to write counts as success. The identity is compared again because an index
    // made from the loaded text would not match a file that has changed since Open. After a
    // hand-over `text` is set, so a damaged index is written anew.
    if (text == nullptr || compiledPath_.empty() || IdentityOf(path_.c_str()) != identity_) {
        return {};
    }
    return WriteIntoCache(compiledPath_, [&] {
        return WriteCompiledAsIndex(compiledPath_, *text, identity_, AbsolutePath(path_));
    });
}
