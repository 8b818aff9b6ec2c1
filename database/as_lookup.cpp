#include "database/as_lookup.h"

#include <filesystem>
#include <type_traits>

#include "database/compiled/compiled_index_as_reader.h"
#include "database/compiled/compiled_index_writer.h"
#include "database/compiled_index_cache.h"

namespace {

// The text's answer: the range that holds the address, its AS and the AS's
// name, which lives as long as the data.
template <class Address>
AsAnswer TextAnswer(const AsData& data, const Address& address)
{
    const AsRange<Address>* range = nullptr;
    if constexpr (std::is_same_v<Address, Address6>) {
        range = data.Find6(address);
    } else {
        range = data.Find(address);
    }
    AsAnswer answer;
    if (range == nullptr) {
        return answer;
    }
    // The names are std::strings of the data, so each ends in a zero byte.
    const std::string_view name = data.NameOf(range->asn);
    answer.asn = range->asn;
    answer.name = name.empty() ? "" : name.data();
    if constexpr (std::is_same_v<Address, Address6>) {
        answer.first = range->first;
        answer.last = range->last;
    } else {
        answer.first = {0, range->first};
        answer.last = {0, range->last};
    }
    return answer;
}

}  // namespace

AsLookup::AsLookup(std::string path, std::string compiledIndex)
    : path_(std::move(path)), compiledPath_(std::move(compiledIndex)), identity_(IdentityOf(path_.c_str()))
{
}

AsLookup::~AsLookup() = default;

Result<std::unique_ptr<AsLookup>> AsLookup::Open(const std::string& path) { return Open(path, {}, false); }

Result<std::unique_ptr<AsLookup>> AsLookup::Open(const std::string& path, const std::string& compiledIndex,
                                                 bool withText, IndexUse use)
{
    std::unique_ptr<AsLookup> lookup(new AsLookup(path, compiledIndex));
    lookup->OpenCompiledIndex(withText, use);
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
    const std::lock_guard lock(loading_);
    const AsData* text = LoadedText();
    if (text != nullptr) {
        answering_.store(text, std::memory_order_release);
    }
    return text;
}

template <class Address>
std::optional<AsAnswer> AsLookup::FindIn(const Address& address) const
{
    const AsData* text = answering_.load(std::memory_order_acquire);
    if (text == nullptr) {
        std::optional<AsAnswer> found;
        if constexpr (std::is_same_v<Address, Address6>) {
            found = compiled_->Find6(address);
        } else {
            found = compiled_->Find(address);
        }
        if (found) {
            return found;
        }
        text = HandOver();
        if (text == nullptr) {
            return std::nullopt;
        }
    }
    return TextAnswer(*text, address);
}

template <class Address>
bool AsLookup::FindAsIn(const Address& address, std::uint32_t* asn, const char** name) const
{
    const AsData* text = answering_.load(std::memory_order_acquire);
    if (text == nullptr) {
        if (compiled_->FindAs(address, asn, name)) {
            return true;
        }
        text = HandOver();
        if (text == nullptr) {
            return false;
        }
    }
    const AsAnswer found = TextAnswer(*text, address);
    *asn = found.asn;
    *name = found.name;
    return true;
}

std::optional<AsAnswer> AsLookup::Find(std::uint32_t address) const { return FindIn(address); }

std::optional<AsAnswer> AsLookup::Find6(Address6 address) const { return FindIn(address); }

bool AsLookup::FindAs(std::uint32_t address, std::uint32_t* asn, const char** name) const
{
    return FindAsIn(address, asn, name);
}

bool AsLookup::FindAs(Address6 address, std::uint32_t* asn, const char** name) const
{
    return FindAsIn(address, asn, name);
}

void AsLookup::FetchAhead(std::uint32_t address, bool segments) const
{
    if (answering_.load(std::memory_order_relaxed) == nullptr) {
        compiled_->FetchAhead(address, segments);
    }
}

void AsLookup::FetchAhead(Address6 address, bool segments) const
{
    if (answering_.load(std::memory_order_relaxed) == nullptr) {
        compiled_->FetchAhead(address, segments);
    }
}

std::string AsLookup::FailureMessage() const
{
    const std::lock_guard lock(loading_);
    return failure_;
}

Status AsLookup::LoadText() const
{
    const std::lock_guard lock(loading_);
    if (LoadedText() == nullptr) {
        return Failure{failure_};
    }
    return {};
}

const AsData& AsLookup::Data() const
{
    static const AsData kNone;
    const std::lock_guard lock(loading_);
    const AsData* text = LoadedText();
    return text != nullptr ? *text : kNone;
}

const char* AsLookup::NameOf(std::uint32_t asn) const
{
    // The names are std::strings of the data, so each ends in a zero byte.
    const std::string_view name = Data().NameOf(asn);
    return name.empty() ? "" : name.data();
}

bool AsLookup::CompiledIndexUsed() const
{
    return compiled_ != nullptr && answering_.load(std::memory_order_acquire) == nullptr;
}

Status AsLookup::SaveCompiledIndex() const
{
    const AsData* text = answering_.load(std::memory_order_acquire);
    if (text == nullptr || compiledPath_.empty() || IdentityOf(path_.c_str()) != identity_) {
        return {};
    }
    return WriteIntoCache(compiledPath_, [&] {
        return WriteCompiledAsIndex(compiledPath_, *text, identity_, AbsolutePath(path_));
    });
}
