#include "database/indexed_database.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "database/base/text_file.h"
#include "database/compiled_index_cache.h"
#include "database/data_header.h"

namespace {

// The header at the top of the text file at `path` (HeaderText), which the
// converter writes within its first block; empty when it cannot be read.
std::string FileHeader(const std::string& path)
{
    const Result<std::string> start = ReadFileStart(path.c_str(), kHeaderBlock);
    return start ? std::string(HeaderText(*start)) : std::string();
}

// The window's loader's message (LoadRanges, which gives what LoadPaths
// would print), on one line.
std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

IndexedDatabase::IndexedDatabase(const DatabaseFiles& files, Notes notes)
    : files_(files), notes_(std::move(notes))
{
    identity_ = IdentityOf(files_.data.c_str());
    identity6_ = IdentityOf(files_.data6.c_str());
    data6Exists_ = files_.data6Named || identity6_.present != 0;
}

Result<std::unique_ptr<IndexedDatabase>> IndexedDatabase::Open(const DatabaseFiles& files, bool withText,
                                                               Notes notes)
{
    std::unique_ptr<IndexedDatabase> database(new IndexedDatabase(files, std::move(notes)));
    if (const Status as = database->OpenAs(withText); !as) {
        return Failure{as.Message()};
    }
    database->OpenCompiledIndex(withText);
    if (withText || !database->compiledIndex_) {
        if (const Status loaded = database->LoadText(); !loaded) {
            return Failure{loaded.Message()};
        }
    }
    return database;
}

Status IndexedDatabase::OpenAs(bool withText)
{
    if (files_.asn.empty()) {
        return {};
    }
    std::error_code unreadable;
    if (!files_.asnNamed && !std::filesystem::exists(files_.asn, unreadable)) {
        asState_ = files_.asn + " does not exist";
        return {};
    }
    Result<std::unique_ptr<AsLookup>> opened =
        AsLookup::Open(files_.asn, CompiledAsIndexPath(), withText, files_.use);
    if (!opened) {
        asState_ = opened.Message();
        return files_.asnNamed ? Status(Failure{"the AS data " + asState_}) : Status();
    }
    as_ = std::move(*opened);
    asState_ = files_.asn;
    return {};
}

std::string IndexedDatabase::CompiledAsIndexPath() const
{
    return files_.compiledIndex.empty()
               ? std::string()
               : CompiledAsIndexFile(std::filesystem::path(files_.compiledIndex).parent_path(), files_.asn)
                     .string();
}

template <class Address>
void IndexedDatabase::FetchAhead(const Address& address) const
{
    if (as_) {
        // Both buckets, which arrive together; then the segments of each.
        compiledIndex_->FetchAhead(address, false);
        as_->FetchAhead(address, false);
        compiledIndex_->FetchAhead(address, true);
        as_->FetchAhead(address, true);
    }
}

template <class Address>
bool IndexedDatabase::WithAs(Answer* answer, const Address& address) const
{
    return !as_ || as_->FindAs(address, &answer->asn, &answer->asName);
}

template <class Address>
Answer IndexedDatabase::WithAsOrFailure(Answer answer, const Address& address)
{
    if (!WithAs(&answer, address)) {
        failure_ = "the AS data " + as_->FailureMessage();
    }
    return answer;
}

void IndexedDatabase::OpenCompiledIndex(bool checkAll)
{
    indexState_ = "none (no cache folder)";
    if (files_.compiledIndex.empty() || (identity6_.present == 0 && files_.data6Named)) {
        return;
    }
    Result<std::unique_ptr<CompiledIndexReader>> opened =
        CompiledIndexReader::Open(files_.compiledIndex, identity_, identity6_, files_.use);
    if (opened && checkAll && !(*opened)->CheckAll()) {
        opened = Failure{"damaged"};
    }
    if (opened) {
        compiledIndex_ = std::move(*opened);
        MarkCompiledIndexUsed(files_.compiledIndex);
        indexState_ = files_.compiledIndex + " (used)";
    } else {
        indexState_ = files_.compiledIndex + " (not used: " + opened.Message() + ")";
    }
}

Status IndexedDatabase::LoadText()
{
    auto text = std::make_unique<TextDatabases>();
    const auto started = std::chrono::steady_clock::now();
    const Result<std::int32_t> loaded = LoadRanges(text->list.get(), files_.data.c_str());
    text->loadMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!loaded || *loaded == 0) {
        const std::string reason = loaded ? "it holds no ranges" : OneLine(loaded.Message());
        return Failure{"the database " + files_.data + " did not load: " + reason};
    }
    text->records = *loaded;
    if (data6Exists_) {
        const Status loaded6 = LoadDatabase6(files_.data6.c_str(), &text->database6);
        if (!loaded6) {
            const std::string message =
                "the IPv6 database " + files_.data6 + " did not load: " + loaded6.Message();
            if (files_.data6Named) {
                return Failure{message};
            }
            notes_(message);
        } else if (const std::string note = RejectedLinesNote(files_.data6.c_str(), text->database6);
                   !note.empty()) {
            notes_(note);
        }
        text->data6Loaded = loaded6.Ok();
    }
    text->index = std::make_unique<RangeIndex>(text->list.get());
    text->index6 = std::make_unique<RangeIndex6>(text->database6);
    text_ = std::move(text);
    return {};
}

void IndexedDatabase::HandOver()
{
    // Kept, unused: the answers it gave name countries of its table.
    retiredIndex_ = std::move(compiledIndex_);
    TextLoaded();
}

bool IndexedDatabase::TextLoaded()
{
    if (!text_) {
        if (const Status loaded = LoadText(); !loaded) {
            failure_ = loaded.Message();
            return false;
        }
    }
    return true;
}

bool IndexedDatabase::TextsLoaded()
{
    if (!TextLoaded()) {
        return false;
    }
    if (as_) {
        if (const Status loaded = as_->LoadText(); !loaded) {
            failure_ = "the AS data " + loaded.Message();
            return false;
        }
    }
    return true;
}

Answer IndexedDatabase::Find4(std::uint32_t address)
{
    if (compiledIndex_) {
        FetchAhead(address);
        if (const std::optional<Answer> found = compiledIndex_->Find(address)) {
            return WithAsOrFailure(*found, address);
        }
        HandOver();
    }
    return WithAsOrFailure(AnswerOf(text_ ? text_->index->Find(address) : nullptr), address);
}

Answer IndexedDatabase::Find6(Address6 address)
{
    if (compiledIndex_) {
        FetchAhead(address);
        if (const std::optional<Answer> found = compiledIndex_->Find6(address)) {
            return WithAsOrFailure(*found, address);
        }
        HandOver();
    }
    return WithAsOrFailure(AnswerOf(text_ ? text_->index6->Find(address) : nullptr), address);
}

std::optional<std::vector<Span<std::uint32_t, CountryRange>>> IndexedDatabase::Cover(std::uint32_t first,
                                                                                     std::uint32_t last)
{
    if (!TextsLoaded()) {
        return std::nullopt;
    }
    return text_->index->Parts().Cover(first, last);
}

std::optional<std::vector<Span<Address6, Range6>>> IndexedDatabase::Cover6(Address6 first, Address6 last)
{
    if (!TextsLoaded()) {
        return std::nullopt;
    }
    return text_->index6->Parts().Cover(first, last);
}

std::optional<Answer> IndexedDatabase::Find(const char* text)
{
    const Answer answer = AnswerAnyAddress(
        text, [this](std::uint32_t address) { return Find4(address); },
        [this](Address6 address) { return Find6(address); });
    if (!failure_.empty()) {
        return std::nullopt;
    }
    return answer;
}

std::optional<Answer> IndexedDatabase::FindShared(const char* text) const
{
    if (!compiledIndex_) {
        return std::nullopt;
    }
    bool answered = true;
    const Answer answer = AnswerAnyAddress(
        text, [&](std::uint32_t address) { return FindSharedIn(address, &answered); },
        [&](Address6 address) { return FindSharedIn(address, &answered); });
    if (!answered) {
        return std::nullopt;
    }
    return answer;
}

template <class Address>
Answer IndexedDatabase::FindSharedIn(const Address& address, bool* answered) const
{
    FetchAhead(address);
    std::optional<Answer> country;
    if constexpr (std::is_same_v<Address, std::uint32_t>) {
        country = compiledIndex_->Find(address);
    } else {
        country = compiledIndex_->Find6(address);
    }
    Answer found = country.value_or(Answer::Of(AnswerKind::NotFound));
    *answered = WithAs(&found, address) && country.has_value() && *answered;
    return found;
}

std::optional<Answer> IndexedDatabase::FindNumberShared(std::uint32_t address, std::uint8_t flags) const
{
    if (!compiledIndex_) {
        return std::nullopt;
    }
    bool answered = true;
    const Answer answer = AnswerNumber(
        address, [&](std::uint32_t number) { return FindSharedIn(number, &answered); }, flags);
    if (!answered) {
        return std::nullopt;
    }
    return answer;
}

void IndexedDatabase::FetchAhead4(std::uint32_t address, bool segments) const
{
    if (compiledIndex_) {
        compiledIndex_->FetchAhead(address, segments);
        if (as_) {
            as_->FetchAhead(address, segments);
        }
    }
}

std::optional<Answer> IndexedDatabase::FindNumber(std::uint32_t address, std::uint8_t flags)
{
    const Answer answer = AnswerNumber(
        address, [this](std::uint32_t number) { return Find4(number); }, flags);
    if (!failure_.empty()) {
        return std::nullopt;
    }
    return answer;
}

Status IndexedDatabase::SaveCompiledIndex() const
{
    const Status countries = SaveCountryIndex();
    const Status as = as_ ? as_->SaveCompiledIndex() : Status();
    return !countries ? countries : as;
}

Status IndexedDatabase::SaveCountryIndex() const
{
    // A data6.dat that is there but does not load is said on every run, not
    // hidden behind a compiled index without it.
    if (!text_ || files_.compiledIndex.empty() || (data6Exists_ && !text_->data6Loaded)) {
        return {};
    }
    // The headers are read before the files are found unchanged since they
    // were loaded, and so are theirs.
    IndexSources sources;
    sources.header = FileHeader(files_.data);
    sources.header6 = data6Exists_ ? FileHeader(files_.data6) : std::string();
    if (IdentityOf(files_.data.c_str()) != identity_ || IdentityOf(files_.data6.c_str()) != identity6_) {
        return {};
    }
    sources.data = identity_;
    sources.data6 = identity6_;
    sources.dataPath = AbsolutePath(files_.data);
    sources.data6Path = AbsolutePath(files_.data6);
    return WriteIntoCache(files_.compiledIndex, [&] {
        return WriteCompiledIndex(files_.compiledIndex, *text_->index, *text_->index6, sources);
    });
}

std::string IndexedDatabase::HeaderText(bool ipv6) const
{
    if (compiledIndex_) {
        if (std::optional<std::string> header = compiledIndex_->Header(ipv6)) {
            return std::move(*header);
        }
    }
    return ipv6 && !data6Exists_ ? std::string() : FileHeader(ipv6 ? files_.data6 : files_.data);
}
