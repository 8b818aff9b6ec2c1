/*
 * Answers addresses with a country and, when the run asks for it, an AS, from a compiled index or
 * from the loaded text. Open settles the AS data first, then tries the compiled index, and loads
 * the text when that is unusable or the text is wanted anyway. Lookups go through templates on the
 * address type, so one body serves 32-bit IPv4 numbers and IPv6 addresses. Find may change the
 * object, dropping a damaged index for the text, so it must not run beside the const lookups that
 * threads share. The file identities taken at construction decide at the end whether a new index
 * may be written.
 */
#include "database/indexed_database.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "database/base/text_file.h"
#include "database/compiled/compiled_index_reader.h"
#include "database/compiled/compiled_index_writer.h"
#include "database/compiled_index_cache.h"
#include "database/data_header.h"
#include "database/database.h"
#include "database/text/database6.h"
#include "database/text/lookup.h"
#include "database/text/range_index.h"

// The text databases and their indexes.
struct TextDatabases {
    OwnedRangeList list;
    std::int32_t records = 0;
    double loadMilliseconds = 0;
    Database6 database6;
    // Stays false both when there is no data6.dat and when a default one failed to load;
    // SaveCountryIndex tells the two apart by data6Exists_.
    bool data6Loaded = false;
    // Declared after the list and database6 they are built from, so the indexes are destroyed
    // before them.
    std::unique_ptr<RangeIndex> index;
    std::unique_ptr<RangeIndex6> index6;
};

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
    // Trailing line ends and spaces go first, so that they do not become spaces at the end: "a\nb
    // \n" is cut to "a\nb" and then becomes "a b".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

// Defined here because the header only declares TextDatabases and CompiledIndexReader, and
// unique_ptr needs the complete types to delete them.
IndexedDatabase::~IndexedDatabase() = default;

IndexedDatabase::IndexedDatabase(const DatabaseFiles& files, Notes notes)
    : files_(files), notes_(std::move(notes))
{
    // Taken before any text is read: a file that changes at any later point no longer matches in
    // SaveCountryIndex, and no index is written from it.
    identity_ = IdentityOf(files_.data.c_str());
    identity6_ = IdentityOf(files_.data6.c_str());
    // A named data6.dat counts as existing even when it is missing, so that LoadText tries it and
    // fails with its message instead of passing over it.
    data6Exists_ = files_.data6Named || identity6_.present != 0;
}

Result<std::unique_ptr<IndexedDatabase>> IndexedDatabase::Open(const DatabaseFiles& files, bool withText,
                                                               Notes notes)
{
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<IndexedDatabase> database(new IndexedDatabase(files, std::move(notes)));
    if (const Status as = database->OpenAs(withText); !as) {
        return as.Why();
    }
    database->OpenCompiledIndex(withText);
    // With `withText` both sources can be present at once; FindIn then still prefers the compiled
    // index.
    if (withText || !database->compiledIndex_) {
        if (const Status loaded = database->LoadText(); !loaded) {
            return loaded.Why();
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
    // The error_code overload does not throw; a path that cannot be examined counts as absent
    // here.
    if (!files_.asnNamed && !std::filesystem::exists(files_.asn, unreadable)) {
        asState_ = files_.asn + " does not exist";
        return {};
    }
    Result<std::unique_ptr<AsLookup>> opened =
        AsLookup::Open(files_.asn, CompiledAsIndexPath(), withText, files_.use);
    if (!opened) {
        asState_ = opened.Message();
        // Only a named file stops the run. For a default one the reason stays in asState_, as_
        // remains null, and answers carry no AS.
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

// Does nothing without AS data, since a single lookup then has no second wait to overlap. Callers
// must have made sure that compiledIndex_ is set.
template <class Address>
void IndexedDatabase::FetchBoth(const Address& address) const
{
    if (as_) {
        // Both buckets, which arrive together; then the segments of each.
        compiledIndex_->FetchAhead(address, false);
        as_->FetchAhead(address, false);
        compiledIndex_->FetchAhead(address, true);
        as_->FetchAhead(address, true);
    }
}

// Writes `failed` only on failure, so a later success does not clear the failure of an earlier
// lookup that shares the same Status.
template <class Address>
void IndexedDatabase::AddAs(const Address& address, Answer* answer, Status* failed) const
{
    if (as_) {
        AsAnswer as;
        if (Status found = as_->FindIn(address, false, &as); !found) {
            *failed = Failure{"the AS data " + found.Message(), found.Kind()};
        }
        answer->asn = as.asn;
        answer->asName = as.name;
    }
}

// Does not fail: whatever goes wrong leaves compiledIndex_ null, which sends Open on to LoadText,
// and the reason goes to indexState_.
void IndexedDatabase::OpenCompiledIndex(bool checkAll)
{
    indexState_ = "none (no cache folder)";
    // A named data6.dat that is missing must be reported, so no index is tried and LoadText meets
    // the file itself.
    if (files_.compiledIndex.empty() || (identity6_.present == 0 && files_.data6Named)) {
        return;
    }
    Result<std::unique_ptr<CompiledIndexReader>> opened =
        CompiledIndexReader::Open(files_.compiledIndex, identity_, identity6_, files_.use);
    // Turning a failed whole check into a Failure drops the reader and lets the branch below word
    // it like a failed open: "<path> (not used: damaged)".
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

// Everything is built in a local object and moved to text_ only at the end, so a failure leaves
// text_ as it was and no half-loaded text is answered from.
Status IndexedDatabase::LoadText()
{
    auto text = std::make_unique<TextDatabases>();
    const auto started = std::chrono::steady_clock::now();
    const Result<std::int32_t> loaded = LoadRanges(text->list.get(), files_.data.c_str());
    // Covers data.dat alone, without data6.dat and the building of the indexes.
    text->loadMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    // A file that reads well but yields no ranges is refused too, as otherwise every address would
    // quietly be NotFound.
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
            // A default data6.dat that fails costs only a note; data6Loaded stays false, which
            // later keeps SaveCountryIndex from writing an index without it.
            notes_(message);
        } else if (const std::string note = RejectedLinesNote(files_.data6.c_str(), text->database6);
                   !note.empty()) {
            notes_(note);
        }
        text->data6Loaded = loaded6.Ok();
    }
    text->index = std::make_unique<RangeIndex>(text->list.get());
    // Built even when no data6.dat was loaded, because IndexOf dereferences it unconditionally.
    text->index6 = std::make_unique<RangeIndex6>(text->database6);
    // Moving the unique_ptr leaves the object where it is, so the list and database6 keep the
    // addresses the indexes were given.
    text_ = std::move(text);
    return {};
}

// Once compiledIndex_ is null, FindShared gives nothing, FetchAhead does nothing and HeaderText
// reads the files. The text may already be there, from `withText` or Cover, and is then not loaded
// again.
Status IndexedDatabase::HandOver()
{
    // Kept, unused: the answers it gave name countries of its table.
    retiredIndex_ = std::move(compiledIndex_);
    return TextLoaded();
}

Status IndexedDatabase::TextLoaded() { return text_ ? Status() : LoadText(); }

Status IndexedDatabase::TextsLoaded()
{
    if (const Status loaded = TextLoaded(); !loaded) {
        return loaded;
    }
    if (as_) {
        if (const Status loaded = as_->LoadText(); !loaded) {
            return Failure{"the AS data " + loaded.Message()};
        }
    }
    return {};
}

namespace {

// The text's index of the family of `Address`.
const RangeIndex& IndexOf(const TextDatabases& text, std::uint32_t /*address*/) { return *text.index; }
// The second parameter serves only to pick the overload by its type, at compile time.
const RangeIndex6& IndexOf(const TextDatabases& text, const IpAddress& /*address*/) { return *text.index6; }

}  // namespace

// An empty optional from the compiled index means that it could not answer, which is not the same
// as NotFound. The address is then looked up again in the text, so the caller sees no gap.
template <class Address>
Answer IndexedDatabase::FindIn(const Address& address, Status* failed)
{
    if (compiledIndex_) {
        FetchBoth(address);
        if (std::optional<Answer> compiled = compiledIndex_->Find(address)) {
            AddAs(address, &*compiled, failed);
            return *compiled;
        }
        if (Status handed = HandOver(); !handed) {
            *failed = std::move(handed);
            // A placeholder: `failed` is set, so Answered returns the reason and drops this
            // answer.
            return Answer::Of(AnswerKind::NotFound);
        }
    }
    Answer answer = AnswerOf(IndexOf(*text_, address).Find(address));
    AddAs(address, &answer, failed);
    return answer;
}

template <class Answering>
Result<Answer> IndexedDatabase::Answered(const Answering& answering)
{
    Status failed;
    // Generic, so that the one lambda can be passed as the lookup of both families; its calls
    // share `failed`.
    const auto find = [this, &failed](const auto& address) { return this->FindIn(address, &failed); };
    const Answer answer = answering(find);
    if (!failed) {
        return failed.Why();
    }
    return answer;
}

Result<Answer> IndexedDatabase::Find(const IpAddress& address, std::uint8_t flags)
{
    return Answered([&](const auto& find) { return AnswerOfAddress(address, find, find, flags); });
}

Result<Answer> IndexedDatabase::Find(const char* text)
{
    return Answered([&](const auto& find) { return AnswerAnyAddress(text, find, find); });
}

// Being const, it cannot hand over to the text; it reports through `answered` instead. That flag
// is combined with its old value, so one failed lookup keeps it false even if the next succeeds.
template <class Address>
Answer IndexedDatabase::FindSharedIn(const Address& address, bool* answered) const
{
    FetchBoth(address);
    std::optional<Answer> country = compiledIndex_->Find(address);
    Answer found = country.value_or(Answer::Of(AnswerKind::NotFound));
    Status failed;
    AddAs(address, &found, &failed);
    *answered = failed.Ok() && country.has_value() && *answered;
    return found;
}

std::optional<Answer> IndexedDatabase::FindShared(const char* text) const
{
    if (!compiledIndex_) {
        return std::nullopt;
    }
    bool answered = true;
    const auto find = [this, &answered](const auto& address) { return FindSharedIn(address, &answered); };
    const Answer answer = AnswerAnyAddress(text, find, find);
    if (!answered) {
        return std::nullopt;
    }
    return answer;
}

std::optional<Answer> IndexedDatabase::FindShared(const IpAddress& address, std::uint8_t flags) const
{
    if (!compiledIndex_) {
        return std::nullopt;
    }
    bool answered = true;
    const auto find = [this, &answered](const auto& number) { return FindSharedIn(number, &answered); };
    const Answer answer = AnswerOfAddress(address, find, find, flags);
    if (!answered) {
        return std::nullopt;
    }
    return answer;
}

template <class Address>
void IndexedDatabase::FetchIn(const Address& address, bool segments) const
{
    compiledIndex_->FetchAhead(address, segments);
    if (as_) {
        as_->FetchAhead(address, segments);
    }
}

namespace {

// Calls `each` with every address of kind Address in `group`, its family
// decided: an IPv4 address number or an IPv6 address.
template <class Each>
void EachAddress(std::span<const TypedAddress> group, const Each& each)
{
    for (const TypedAddress& typed : group) {
        if (typed.kind != AddressKind::Address) {
            continue;
        }
        if (IsIPv4(typed.address)) {
            each(IPv4Number(typed.address));
        } else {
            each(typed.address);
        }
    }
}

}  // namespace

void IndexedDatabase::FetchAhead(std::span<const TypedAddress> group) const
{
    if (!compiledIndex_) {
        return;
    }
    // Two passes over the whole group, not two calls per address: in a single loop, each address's
    // second stage would wait for its own first read before the next address had begun.
    EachAddress(group, [this](const auto& address) { FetchIn(address, false); });
    EachAddress(group, [this](const auto& address) { FetchIn(address, true); });
}

// Needs text_ loaded, which Cover sees to. IPv4 bounds are widened to IpAddress, so parts of both
// families fit one list.
template <class Address>
void IndexedDatabase::CoverIn(const Address& first, const Address& last,
                              std::vector<NetworkPart>* parts) const
{
    for (const auto& span : IndexOf(*text_, first).Parts().Cover(first, last)) {
        parts->push_back({Widened(span.first), Widened(span.last), AnswerOf(span.record)});
    }
}

Result<std::vector<NetworkPart>> IndexedDatabase::Cover(const AddressRange& network)
{
    // Loads the text even while a compiled index is in use, and leaves that index in place for
    // later lookups.
    if (const Status loaded = TextsLoaded(); !loaded) {
        return loaded.Why();
    }
    // The IPv4-mapped addresses answer as their IPv4 addresses do: the
    // network is read in up to three pieces.
    std::vector<NetworkPart> parts;
    if (network.first < kFirstMapped) {
        CoverIn(network.first, std::min(network.last, Previous(kFirstMapped)), &parts);
    }
    if (!(network.last < kFirstMapped) && !(kLastMapped < network.first)) {
        CoverIn(IPv4Number(std::max(network.first, kFirstMapped)),
                IPv4Number(std::min(network.last, kLastMapped)), &parts);
    }
    if (kLastMapped < network.last) {
        CoverIn(std::max(network.first, Next(kLastMapped)), network.last, &parts);
    }
    return parts;
}

std::optional<TextSummary> IndexedDatabase::Text() const
{
    if (!text_) {
        return std::nullopt;
    }
    TextSummary summary;
    summary.records = static_cast<std::size_t>(text_->records);
    summary.loadMilliseconds = text_->loadMilliseconds;
    // Stops at the first record that holds an address; one with low above high, such as 5 to 4,
    // holds none.
    for (const CountryRange* range = text_->list->head; range != nullptr && !summary.holdsARange;
         range = range->next) {
        summary.holdsARange = range->low <= range->high;
    }
    summary.data6Loaded = text_->data6Loaded;
    summary.records6 = text_->database6.ranges.size();
    return summary;
}

Status IndexedDatabase::SaveCompiledIndex() const
{
    // Both are attempted before either result is looked at, so a failure for the countries does
    // not keep the AS index from being written. If both fail, the countries' reason is given.
    const Status countries = SaveCountryIndex();
    const Status as = as_ ? as_->SaveCompiledIndex() : Status();
    return !countries ? countries : as;
}

// Having nothing to write counts as success. After a hand-over text_ is set, so a run that met a
// damaged block can write the index anew.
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
    // Compared with the identities from construction, not from loading: if data.dat was replaced
    // before a late hand-over loaded it, the new text must not be saved under the old identity.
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
    // Reached also when the compiled index gives no header. A default data6.dat that was absent at
    // the start is not looked for again.
    return ipv6 && !data6Exists_ ? std::string() : FileHeader(ipv6 ? files_.data6 : files_.data);
}
