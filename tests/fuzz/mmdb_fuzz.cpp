// Any networks of both families (neighbours, gaps, single addresses, the
// whole space, IPv6 where IPv4 lives), written as the MaxMind DB export
// writes them, with any record size: libmaxminddb must open the file, and
// every address at and around each network's edges must answer as a scan of
// the networks does: the network's country, or nothing.
#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "converter/mmdb_writer.h"
#include "fuzz_support.h"

namespace {

// The file written for the current input. libmaxminddb opens the memory file
// by path and maps it; the map is these bytes, where they already are, since
// a map and an unmap per input cost this machine more than all the rest
// (each unmap flushes the other core's TLB). libmaxminddb reads them exactly
// as it reads a mapped file: the size comes from the file's fstat.
const std::string* g_written = nullptr;

}  // namespace

// The address sanitizer's mmap, which the definition below takes the place of.
extern "C" void* __interceptor_mmap(void* address, std::size_t length, int protection, int flags, int fd,
                                    off_t offset);

extern "C" void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset)
{
    if (g_written != nullptr && fd >= 0 && length == g_written->size() && offset == 0 &&
        protection == PROT_READ) {
        return const_cast<char*>(g_written->data());
    }
    return __interceptor_mmap(address, length, protection, flags, fd, offset);
}

extern "C" int munmap(void* address, std::size_t length)
{
    if (g_written != nullptr && address == g_written->data()) {
        return 0;
    }
    return static_cast<int>(::syscall(SYS_munmap, address, length));
}

namespace {

const char* const kCodes[] = {"AU", "DE", "US", "BQ"};
const char* const kNames[] = {"Australia", "Germany", "United States", "Bonaire, Sint Eustatius and Saba"};

// An IPv6 address from four bytes: where it lies (the IPv4 places, ::/80,
// the documentation prefix, the top) and its low bits.
IpAddress Address6From(const std::uint8_t* bytes)
{
    const std::uint32_t low = std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
    switch (bytes[0] % 5) {
        case 0:
            return {0, low};  // ::/96, IPv4's own place
        case 1:
            return {0, 0x0000'FFFF'0000'0000u | low};  // IPv4-mapped
        case 2:
            return {0, std::uint64_t{bytes[0]} << 40 | low};  // elsewhere in ::/80
        case 3:
            return {0x2001'0DB8'0000'0000u | std::uint64_t{bytes[1]} << 8, low};
        default:
            return {~std::uint64_t{0}, ~std::uint64_t{0} - low};
    }
}

// Networks of one family from the input: sorted boundaries cut the space into
// spans, and each span is a country's or no one's.
void AddNetworks(bool ipv6, const std::uint8_t* data, std::size_t size, std::vector<CountryNetwork>* networks)
{
    std::vector<IpAddress> bounds;
    bounds.reserve(size / 5);
    for (std::size_t i = 0; i + 5 <= size; i += 5) {
        bounds.push_back(ipv6 ? Address6From(data + i + 1)
                              : MappedIPv4(std::uint32_t{data[i + 1]} << 24 |
                                           std::uint32_t{data[i + 2]} << 16 |
                                           std::uint32_t{data[i + 3]} << 8 | data[i + 4]));
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    const IpAddress top = ipv6 ? kLastAddress : MappedIPv4(0xFFFF'FFFFu);
    for (std::size_t k = 0; k < bounds.size(); ++k) {
        const std::uint8_t owner = data[k * 5 % size];
        const IpAddress last = k + 1 < bounds.size() ? Previous(bounds[k + 1]) : top;
        const AddressRange range{bounds[k], last};
        if (owner % 5 == 4 || (ipv6 && range.IsIPv4())) {
            continue;  // no country; of IPv6, none in the IPv4-mapped block, which is IPv4's
        }
        networks->push_back({range, kCodes[owner % 5], "", kNames[owner % 5]});
    }
}

// The country of the network of one family that holds the address, or none:
// the networks of each family are in order and apart.
std::optional<std::string> Scan(const std::vector<CountryNetwork>& networks, bool ipv6, IpAddress address)
{
    const auto after = std::upper_bound(
        networks.begin(), networks.end(), std::pair{ipv6, address},
        [](const std::pair<bool, IpAddress>& key, const CountryNetwork& network) {
            const bool networkIpv6 = !network.IsIPv4();
            return key.first != networkIpv6 ? key.first < networkIpv6 : key.second < network.first;
        });
    if (after == networks.begin()) {
        return std::nullopt;
    }
    const CountryNetwork& network = *(after - 1);
    if (network.IsIPv4() == ipv6 || network.last < address) {
        return std::nullopt;
    }
    return network.code2;
}

// What the file must answer: IPv4 for ::/96 and ::ffff:0:0/96, nothing for
// the rest of ::/80, IPv6's networks elsewhere.
std::optional<std::string> Expected(const std::vector<CountryNetwork>& networks, bool ipv6, IpAddress address)
{
    if (ipv6 && address.high == 0 && (address.low >> 32 == 0 || address.low >> 32 == 0xFFFF)) {
        return Scan(networks, false, MappedIPv4(static_cast<std::uint32_t>(address.low)));
    }
    if (ipv6 && address.high == 0 && address.low >> 48 == 0) {
        return std::nullopt;
    }
    return Scan(networks, ipv6, address);
}

std::optional<std::string> Lookup(MMDB_s* db, bool ipv6, IpAddress address)
{
    sockaddr_in6 six{};
    sockaddr_in four{};
    const sockaddr* socket = nullptr;
    if (ipv6) {
        six.sin6_family = AF_INET6;
        for (int i = 0; i < 8; ++i) {
            six.sin6_addr.s6_addr[i] = static_cast<std::uint8_t>(address.high >> (56 - 8 * i));
            six.sin6_addr.s6_addr[8 + i] = static_cast<std::uint8_t>(address.low >> (56 - 8 * i));
        }
        socket = reinterpret_cast<const sockaddr*>(&six);
    } else {
        four.sin_family = AF_INET;
        four.sin_addr.s_addr = htonl(IPv4Number(address));
        socket = reinterpret_cast<const sockaddr*>(&four);
    }
    int status = 0;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(db, socket, &status);
    FUZZ_CHECK(status == MMDB_SUCCESS, "lookup failed: %s", MMDB_strerror(status));
    if (!result.found_entry) {
        return std::nullopt;
    }
    MMDB_entry_data_s code{};
    status = MMDB_get_value(&result.entry, &code, "country", "iso_code", nullptr);
    FUZZ_CHECK(status == MMDB_SUCCESS && code.has_data && code.type == MMDB_DATA_TYPE_UTF8_STRING,
               "a record without country.iso_code");
    return std::string(code.utf8_string, code.data_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const unsigned sizes[] = {0, 24, 28, 32};
    const unsigned recordSize = sizes[data[0] % 4];
    const std::size_t half = (size - 1) / 2;
    std::vector<CountryNetwork> networks;
    networks.reserve(size / 5 + 2);
    AddNetworks(false, data + 1, half, &networks);
    AddNetworks(true, data + 1 + half, size - 1 - half, &networks);

    const Result<std::string> file = WriteMmdb(networks, {"Terravox-Country", "fuzz", 1, recordSize});
    FUZZ_CHECK(file.Ok(), "not written: %s", file.Ok() ? "" : file.Message().c_str());
    static MemoryFile memory;
    g_written = &*file;
    MMDB_s db{};
    const int opened = MMDB_open(memory.Size(file->size()), MMDB_MODE_MMAP, &db);
    FUZZ_CHECK(opened == MMDB_SUCCESS, "libmaxminddb refused it: %s", MMDB_strerror(opened));
    for (const CountryNetwork& network : networks) {
        const bool ipv6 = !network.IsIPv4();
        const IpAddress bottom = ipv6 ? kFirstAddress : MappedIPv4(0);
        const IpAddress top = ipv6 ? kLastAddress : MappedIPv4(0xFFFF'FFFFu);
        IpAddress edges[4] = {network.first, network.last};
        std::size_t count = 2;
        if (network.first != bottom) {
            edges[count++] = Previous(network.first);
        }
        if (network.last != top) {
            edges[count++] = Next(network.last);
        }
        for (const IpAddress edge : std::span(edges, count)) {
            FUZZ_CHECK(Lookup(&db, ipv6, edge) == Expected(networks, ipv6, edge),
                       "an address answers otherwise than the networks say");
        }
    }
    MMDB_close(&db);
    g_written = nullptr;
    return 0;
}
