/*
 * Decides whether a host may be connected to by judging its addresses, not its name.
 * resolve_allowed takes a literal as written or asks the resolver, then puts each address through
 * the caller's filter. is_public_address is such a filter: it refuses listed ranges and unwraps
 * IPv4 addresses carried in IPv6, so both forms meet the same IPv4 rules. Callers should connect
 * to the addresses returned, because a second lookup of the name may answer differently.
 */
#include "net/address_policy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zorvane::net {

namespace {

// Takes the address in host byte order, with the first octet in the top bits.
bool public_v4(std::uint32_t a) {
  auto in = [a](std::uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  constexpr auto ip = [](std::uint32_t b0, std::uint32_t b1, std::uint32_t b2, std::uint32_t b3) {
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
  };
  return !(in(ip(0, 0, 0, 0), 8) || in(ip(10, 0, 0, 0), 8) || in(ip(100, 64, 0, 0), 10) || in(ip(127, 0, 0, 0), 8) ||
           in(ip(169, 254, 0, 0), 16) || in(ip(172, 16, 0, 0), 12) || in(ip(192, 0, 0, 0), 24) ||
           in(ip(192, 0, 2, 0), 24) || in(ip(192, 168, 0, 0), 16) || in(ip(198, 18, 0, 0), 15) ||
           in(ip(198, 51, 100, 0), 24) || in(ip(203, 0, 113, 0), 24) || in(ip(224, 0, 0, 0), 4) ||
           in(ip(240, 0, 0, 0), 4));
}

// Reads four bytes in network order; each is widened before its shift so that the top one cannot
// overflow an int.
std::uint32_t v4_at(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

bool public_v6(const std::uint8_t* b) {
  auto zeros = [b](int from, int to) {
    for (int i = from; i < to; ++i)
      if (b[i] != 0) return false;
    return true;
  };
  if (zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return public_v4(v4_at(b + 12));  // mapped
  if (zeros(0, 12)) return public_v4(v4_at(b + 12));                                 // ::, ::1 and the compatible form
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(4, 12))  // NAT64
    return public_v4(v4_at(b + 12));
  if (b[0] == 0x20 && b[1] == 0x02) return public_v4(v4_at(b + 2));                // 6to4
  // The mask ignores the lowest bit, so both fc and fd match.
  if ((b[0] & 0xFE) == 0xFC) return false;                                         // unique local
  // The top two bits of the second byte tell the ranges apart: 80 to bf is link-local, c0 to ff
  // site-local.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;                         // link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;                         // site-local
  if (b[0] == 0xFF) return false;                                                  // multicast
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
  if (b[0] == 0x01 && b[1] == 0x00 && zeros(2, 8)) return false;                   // discard
  return true;
}

}  // namespace

bool is_public_address(const sockaddr& address) {
  if (address.sa_family == AF_INET)
    return public_v4(ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr));
  if (address.sa_family == AF_INET6) return public_v6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr);
  // An address of another family cannot be judged, so it counts as not public.
  return false;
}

std::string address_text(const sockaddr& address) {
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (address.sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, out.data(), out.size());
    return out.data();
  }
  // Any family but AF_INET is read as IPv6, so callers must pass one of these two.
  inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, out.data(), out.size());
  return std::string("[") + out.data() + "]";
}

bool same_address(const sockaddr& a, const sockaddr& b) {
  if (a.sa_family != b.sa_family) return false;
  if (a.sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  if (a.sa_family == AF_INET6)
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  return false;
}

// The port in the result stays 0. IPv6 without brackets is not taken as a literal.
std::optional<sockaddr_storage> address_literal(const std::string& host) {
  sockaddr_storage storage{};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) == 1) return storage;
    return std::nullopt;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  v4.sin_family = AF_INET;
  // inet_pton wants all four decimal parts, so "127.1" is no literal; it goes to the resolver, and
  // what comes back is still filtered.
  if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) return storage;
  return std::nullopt;
}

Result<std::vector<sockaddr_storage>> system_resolve(const std::string& name, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int err = getaddrinfo(name.c_str(), port.c_str(), &hints, &found); err != 0 || !found)
    return fail(gai_strerror(err));
  // Frees the list on every way out, also when push_back throws.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  std::vector<sockaddr_storage> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    // Skipping other families can leave the result empty, which resolve_allowed reports as an
    // error.
    if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, a->ai_addr, std::min<std::size_t>(a->ai_addrlen, sizeof storage));
    addresses.push_back(storage);
  }
  return addresses;
}

Result<std::vector<sockaddr_storage>> resolve_allowed(const std::string& host, const std::string& port,
                                                      const AddressFilter& allowed, const Resolver& resolve) {
  std::vector<sockaddr_storage> addresses;
  if (auto literal = address_literal(host)) {
    // `port` goes only to the resolver, so a literal comes back with port 0.
    addresses.push_back(*literal);
  } else {
    auto found = resolve(host, port);
    if (!found) return fail("cannot resolve " + host + ": " + found.error());
    addresses = std::move(*found);
  }
  for (const auto& a : addresses) {
    const auto& address = reinterpret_cast<const sockaddr&>(a);
    if (!allowed(address))
      return fail("refused to connect to " + host + ": its address " + address_text(address) +
                  " is local, private or reserved");
  }
  // An empty list passes the loop with nothing checked, so it must not be returned as a success.
  if (addresses.empty()) return fail("cannot resolve " + host);
  return addresses;
}

}  // namespace zorvane::net
