/*
 * Reads a location database through libloc and returns its networks as ranges that do not overlap.
 * ReadLocationDatabase opens the file, checks the signature, then feeds each network to Flattener,
 * which keeps a stack of the networks still open and emits pieces of them as inner ones arrive.
 * Once the last piece is out, the ASes that hold a range are named and the date, licence and
 * header are filled in. libloc's log messages are kept aside per thread, so that a failure can
 * quote the latest one.
 */
#include "location_source.h"

extern "C" {
#include <libloc/as.h>
#include <libloc/database.h>
#include <libloc/libloc.h>
#include <libloc/network.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "country_table.h"
#include "database/base/as_data.h"
#include "utc_date.h"

namespace {

// libloc's last complaint, for the message when it fails.
thread_local std::string gLastComplaint;

// The log callback given to libloc. Each message replaces the one before, cut to 511 characters,
// and loses its trailing newlines because Why puts it in parentheses.
void KeepComplaint(loc_ctx*, int, const char*, int, const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    gLastComplaint = text;
    while (!gLastComplaint.empty() && gLastComplaint.back() == '\n') {
        gLastComplaint.pop_back();
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct ContextReleaser {
    void operator()(loc_ctx* context) const { loc_unref(context); }
};
struct DatabaseReleaser {
    void operator()(loc_database* database) const { loc_database_unref(database); }
};
struct EnumeratorReleaser {
    void operator()(loc_database_enumerator* enumerator) const { loc_database_enumerator_unref(enumerator); }
};
struct NetworkReleaser {
    void operator()(loc_network* network) const { loc_network_unref(network); }
};
struct AsReleaser {
    void operator()(loc_as* as) const { loc_as_unref(as); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
using Context = std::unique_ptr<loc_ctx, ContextReleaser>;
using Database = std::unique_ptr<loc_database, DatabaseReleaser>;
using Enumerator = std::unique_ptr<loc_database_enumerator, EnumeratorReleaser>;
using Network = std::unique_ptr<loc_network, NetworkReleaser>;
using As = std::unique_ptr<loc_as, AsReleaser>;

std::string Why(const std::string& path, const std::string& what)
{
    return "cannot read " + path +
           " as a location database: " + (gLastComplaint.empty() ? what : what + " (" + gLastComplaint + ")");
}

IpAddress ToAddress6(const in6_addr& address)
{
    // in6_addr holds its bytes with the most significant first, so bytes 0 to 7 make the high half
    // and 8 to 15 the low one: 2001:db8:: gives high 0x20010db800000000 and low 0.
    IpAddress value{};
    for (int i = 0; i < 8; ++i) {
        value.high = value.high << 8 | address.s6_addr[i];
        value.low = value.low << 8 | address.s6_addr[i + 8];
    }
    return value;
}

enum class Signature { Verified, Fails, NotChecked };

Signature CheckSignature(loc_database* database, const std::string& signingKey)
{
    const File key(std::fopen(signingKey.c_str(), "re"));
    // A key that cannot be opened, for whatever reason, counts as not checked rather than as
    // failing, so ReadLocationDatabase goes on even when `verify` is true.
    if (!key) {
        return Signature::NotChecked;
    }
    return loc_database_verify(database, key.get()) == 0 ? Signature::Verified : Signature::Fails;
}

std::string SignatureLine(Signature signature, const std::string& signingKey)
{
    switch (signature) {
        case Signature::Verified:
            return "Signature: verified with " + signingKey;
        case Signature::Fails:
            return "Signature: DOES NOT VERIFY with " + signingKey;
        case Signature::NotChecked:
            break;
    }
    return "Signature: not checked (no key at " + signingKey + ": Debian's location package installs it)";
}

// The networks of the database as libloc lists them (each before the ones
// inside it, in address order) made into ranges that do not overlap: the
// innermost network that holds an address gives its country and its AS, as
// libloc's own lookup does.
class Flattener {
public:
    explicit Flattener(SourceRanges* ranges) : ranges_(*ranges) {}

    void Add(loc_network* network)
    {
        Open next{ToAddress6(*loc_network_get_first_address(network)),
                  ToAddress6(*loc_network_get_last_address(network)), loc_network_get_country_code(network),
                  loc_network_get_asn(network)};
        next.from = next.first;
        // Networks that ended before this one must go first, so that the top of the stack is the
        // one around it.
        CloseBefore(next.first);
        // Only the innermost open network needs cutting: those further out already skipped past it
        // when it was added.
        if (!open_.empty() && open_.back().from <= next.last) {
            Open& outer = open_.back();
            if (outer.from < next.first) {
                Emit(outer, outer.from, Previous(next.first));
            }
            // Nothing follows the last address, so `from` stays on it there; `done` then keeps
            // CloseBefore from emitting that address a second time.
            outer.from = next.last == kLastAddress ? next.last : Next(next.last);
            outer.done = next.last == outer.last;
        }
        // Comes after the last use of `outer`, since growing the vector may move its elements.
        open_.push_back(std::move(next));
    }

    // With `all` set the address is not looked at, and everything still open is closed.
    void Finish() { CloseBefore(kLastAddress, true); }

private:
    struct Open {
        IpAddress first;
        IpAddress last;
        std::string code;
        std::uint32_t asn;  // 0: none
        IpAddress from{};   // what is not yet given to inner networks or emitted
        bool done = false;  // an inner network reached its end
    };

    // Emits and closes the networks that end before `address`.
    void CloseBefore(IpAddress address, bool all = false)
    {
        // Closes from the innermost outwards, which keeps the output in address order: what is
        // left of an outer network lies after the inner one.
        while (!open_.empty() && (all || open_.back().last < address)) {
            const Open& closing = open_.back();
            if (!closing.done && closing.from <= closing.last) {
                Emit(closing, closing.from, closing.last);
            }
            open_.pop_back();
        }
    }

    // Country and AS are handled apart, so a piece may be listed for one and counted as lacking
    // the other. Counting goes by emitted piece, not by network: one cut in two by an inner
    // network counts twice.
    void Emit(const Open& network, IpAddress first, IpAddress last)
    {
        if (network.asn == 0) {
            ranges_.as.none.Count(!IsIPv4(first));
        } else {
            AppendJoinedAs(&ranges_.as, first, last, network.asn);
        }
        if (network.code.empty()) {
            ranges_.noCountry.Count(!IsIPv4(first));
        } else {
            AppendJoined(&ranges_, first, last, network.code);
        }
    }

    SourceRanges& ranges_;
    std::vector<Open> open_;  // each inside the one before it
};

// The names the database gives the ASes that hold a range; an AS it does not
// list stays unnamed.
void NameSystems(loc_database* database, SourceAs* as)
{
    std::vector<std::uint32_t> systems;
    systems.reserve(as->ranges.size());
    for (const AsSourceRange& range : as->ranges) {
        systems.push_back(range.asn);
    }
    // An AS usually holds many ranges; sorting brings equal numbers together so that unique can
    // drop the repeats and each AS is looked up once.
    std::sort(systems.begin(), systems.end());
    systems.erase(std::unique(systems.begin(), systems.end()), systems.end());
    for (const std::uint32_t asn : systems) {
        loc_as* found = nullptr;
        if (loc_database_get_as(database, &found, asn) != 0 || found == nullptr) {
            continue;
        }
        const As system(found);
        const char* name = loc_as_get_name(system.get());
        if (name != nullptr && *name != '\0') {
            as->names.emplace(asn, InUtf8(name, AsText(asn), &as->notes));
        }
    }
}

}  // namespace

// A `start` shorter than seven bytes is no error: substr returns what there is, and the comparison
// fails.
bool IsLocationDatabase(std::string_view start) { return start.substr(0, 7) == "LOCDBXX"; }

Result<SourceRanges> ReadLocationDatabase(const std::string& path, bool verify, const std::string& signingKey)
{
    // Drops what an earlier read on this thread left, which Why would otherwise quote.
    gLastComplaint.clear();
    // The owners are declared in the order they depend on each other. They are released in reverse
    // on every return, so the file closes only after the enumerator, the database and the context
    // are gone.
    const File file(std::fopen(path.c_str(), "re"));
    if (!file) {
        return Failure{Why(path, "it cannot be opened")};
    }
    loc_ctx* newContext = nullptr;
    if (loc_new(&newContext) != 0) {
        return Failure{Why(path, "libloc cannot start")};
    }
    const Context context(newContext);
    // Set only once the context exists, so a failure of loc_new is reported without a complaint
    // from libloc.
    loc_set_log_fn(context.get(), KeepComplaint);
    loc_database* newDatabase = nullptr;
    if (loc_database_new(context.get(), &newDatabase, file.get()) != 0) {
        return Failure{Why(path, "libloc does not take it")};
    }
    const Database database(newDatabase);
    const Signature signature = CheckSignature(database.get(), signingKey);
    // Decided before any network is read. Without `verify` the reading goes on, and the failure
    // ends up in the header and the warning.
    if (signature == Signature::Fails && verify) {
        return Failure{
            path + ": its signature does not verify with " + signingKey +
            ": it was changed or damaged since it was signed (--no-verify converts it all the same)"};
    }
    loc_database_enumerator* newEnumerator = nullptr;
    if (loc_database_enumerator_new(&newEnumerator, database.get(), LOC_DB_ENUMERATE_NETWORKS, 0) != 0) {
        return Failure{Why(path, "libloc cannot list its networks")};
    }
    const Enumerator enumerator(newEnumerator);
    SourceRanges ranges;
    Flattener flattener(&ranges);
    for (;;) {
        loc_network* next = nullptr;
        if (loc_database_enumerator_next_network(enumerator.get(), &next) != 0) {
            return Failure{Why(path, "libloc stopped in the middle of its networks")};
        }
        // Success with no network marks the end of the list.
        if (next == nullptr) {
            break;
        }
        // Released at the end of each turn, which is fine because Flattener copies the addresses,
        // the code and the AS number.
        const Network network(next);
        flattener.Add(network.get());
    }
    // Must come before NameSystems: the networks still open reach the ranges only here, and an AS
    // found only in them would stay unnamed.
    flattener.Finish();
    NameSystems(database.get(), &ranges.as);
    ranges.date = UtcDate(loc_database_created_at(database.get()), "%Y-%m-%d (the database's creation time)");
    ranges.licence = loc_database_get_license(database.get());
    ranges.header = std::string("Vendor: ") + loc_database_get_vendor(database.get()) + "\n" +
                    loc_database_get_description(database.get()) + "\n" +
                    SignatureLine(signature, signingKey);
    if (signature == Signature::Fails) {
        ranges.warning = "its signature does not verify with " + signingKey +
                         "; converted all the same, as --no-verify asks";
    }
    return ranges;
}
