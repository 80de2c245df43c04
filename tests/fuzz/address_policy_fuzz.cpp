// libFuzzer target: the address policy's reading of address literals and its
// judgement of addresses. A literal it reads must read back the same from its own
// text; an IPv4 address inside IPv6 (mapped) is judged as the IPv4 address; and
// loopback, private and link-local addresses are never public. The first byte
// chooses what the rest is: a host text, or raw address bytes.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/address_policy.hpp"

namespace {

namespace net = zorvane::net;

void expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken expectation: %s\n", what);
  std::abort();
}

sockaddr_storage v4(const std::uint8_t* b) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, b, 4);
  return s;
}

sockaddr_storage v6(const std::uint8_t* b) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in6&>(s);
  a.sin6_family = AF_INET6;
  std::memcpy(&a.sin6_addr, b, 16);
  return s;
}

const sockaddr& as_address(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr&>(s); }

// The ranges no policy may call public, by a plain reading of their bytes.
bool plainly_local_v4(const std::uint8_t* b) {
  return b[0] == 127 || b[0] == 10 || b[0] == 0 || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xC0) == 64);
}

bool plainly_local_v6(const std::uint8_t* b) {
  static const std::uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(b, loopback, 16) == 0 || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::uint8_t* rest = data + 1;
  const std::size_t n = size - 1;

  if (mode == 0) {
    const std::string host(reinterpret_cast<const char*>(rest), n);
    if (auto literal = net::address_literal(host)) {
      const std::string text = net::address_text(as_address(*literal));
      auto again = net::address_literal(text);
      expect(again.has_value(), "an address's own text reads as an address");
      expect(net::same_address(as_address(*literal), as_address(*again)), "and as the same address");
    }
    return 0;
  }
  if (mode == 1 && n >= 4) {
    const auto address = v4(rest);
    const bool judged = net::is_public_address(as_address(address));
    if (plainly_local_v4(rest)) expect(!judged, "a local IPv4 address is not public");
    std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::memcpy(mapped + 12, rest, 4);
    expect(net::is_public_address(as_address(v6(mapped))) == judged, "a mapped IPv4 address is judged as IPv4");
    return 0;
  }
  if (mode == 2 && n >= 16) {
    const auto address = v6(rest);
    if (plainly_local_v6(rest))
      expect(!net::is_public_address(as_address(address)), "a local IPv6 address is not public");
  }
  return 0;
}
