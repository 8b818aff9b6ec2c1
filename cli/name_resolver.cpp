/*
 * Tells host names from other text by their characters, and turns a name into address texts
 * through getaddrinfo. ResolveName passes its name straight to the resolver, without calling
 * IsHostName first.
 */
#include "name_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <memory>

bool IsHostName(std::string_view text)
{
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !text.empty() && text.size() <= 253 && std::any_of(text.begin(), text.end(), letter) &&
           std::all_of(text.begin(), text.end(), [&letter](char c) {
               return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
           });
}

Result<std::vector<std::string>> ResolveName(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry an address, not one a socket type
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found); status != 0) {
        return Failure{::gai_strerror(status)};
    }
    // Taken over only after getaddrinfo succeeds, so the list is freed on each way out from here,
    // an exception from the vector included.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address =
            entry->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
        // Searching the short list drops repeats and keeps the resolver's order, which sorting
        // would lose.
        if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6) &&
            ::inet_ntop(entry->ai_family, address, text, sizeof text) != nullptr &&
            std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    return addresses;
}
