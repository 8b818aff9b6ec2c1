// The AS of an address for a run of lookups: from asn.dat, read once. An
// answer's name lives as long as the AsLookup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "address_family.h"
#include "as_data.h"
#include "result.h"

// An address's AS: its number (0: none) and name ("" where the data names it
// not), and the range of the AS that holds the address.
struct AsAnswer {
    std::uint32_t asn = 0;
    const char* name = "";
    Address6 first{};  // IPv4's in `low`
    Address6 last{};
};

class AsLookup {
public:
    // Reads the asn.dat at `path`; fails with what is wrong with it.
    static Result<std::unique_ptr<AsLookup>> Open(const std::string& path);

    // The AS that holds an address; several threads may ask at once.
    AsAnswer Find(std::uint32_t address) const;
    AsAnswer Find6(Address6 address) const;

    // The whole of the data: for the networks of an AS, and --info.
    const AsData& Data() const { return data_; }
    // An AS's name as answers carry it ("" where the data names it not).
    const char* NameOf(std::uint32_t asn) const;

private:
    explicit AsLookup(AsData data) : data_(std::move(data)) {}

    AsData data_;
};
