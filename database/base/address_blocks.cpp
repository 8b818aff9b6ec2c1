#include "database/base/address_blocks.h"

#include <iterator>

namespace {

struct Block4 {
    std::uint32_t first;
    int prefix;
};

// 10/8 and 127/8 answer LOCAL before these are asked.
constexpr Block4 kReserved4[] = {
    {0x0000'0000u, 8},   // "this network"
    {0x6440'0000u, 10},  // shared address space (carrier-grade NAT)
    {0xA9FE'0000u, 16},  // link-local
    {0xAC10'0000u, 12},  // private
    {0xC000'0000u, 24},  // IETF protocol assignments
    {0xC000'0200u, 24},  // documentation (TEST-NET-1)
    {0xC058'6300u, 24},  // 6to4 relay anycast
    {0xC0A8'0000u, 16},  // private
    {0xC612'0000u, 15},  // benchmarking
    {0xC633'6400u, 24},  // documentation (TEST-NET-2)
    {0xCB00'7100u, 24},  // documentation (TEST-NET-3)
    {0xE000'0000u, 4},   // multicast
    {0xF000'0000u, 4},   // reserved, and the limited broadcast address
};

struct Block6 {
    std::uint64_t firstHigh;
    int prefix;  // at most 64, but for the unspecified address (128)
};

// ::1, fc00::/7 and fe80::/10 answer LOCAL before these are asked.
constexpr Block6 kReserved6[] = {
    {0x0100'0000'0000'0000u, 64},  // discard-only
    {0x2001'0db8'0000'0000u, 32},  // documentation
    {0x3fff'0000'0000'0000u, 20},  // documentation
    {0xff00'0000'0000'0000u, 8},   // multicast
};

}  // namespace

bool IsReserved4(std::uint32_t address)
{
    for (const Block4& block : kReserved4) {
        if ((address ^ block.first) >> (32 - block.prefix) == 0) {
            return true;
        }
    }
    return false;
}

bool IsReserved6(const IpAddress& address)
{
    if (address.high == 0 && address.low == 0) {
        return true;  // the unspecified address
    }
    for (const Block6& block : kReserved6) {
        if ((address.high ^ block.firstHigh) >> (64 - block.prefix) == 0) {
            return true;
        }
    }
    return false;
}

bool IsLocal6(IpAddress address)
{
    for (const IpAddress(&block)[2] : kLocalBlocks6) {
        if (!(address < block[0]) && !(block[1] < address)) {
            return true;
        }
    }
    return false;
}
