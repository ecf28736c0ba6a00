// The authority of an absolute URL ("scheme://user:password@host:port"), located by byte offsets.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace sr {

// Offsets into the URL; npos where the URL has no such delimiter.
struct UrlAuthority {
  std::size_t begin;           // first byte after "://"
  std::size_t end;             // first "/", "?" or "#" after `begin`, or the URL's length
  std::size_t at;              // the first "@" in [begin, end)
  std::size_t password_colon;  // the first ":" in [begin, at)
  std::size_t host_begin;      // after `at`, or `begin`
  std::size_t port_colon;      // the first ":" in [host_begin, end)
};

// The authority when "://" comes before any "/", "?" or "#"; a "://" inside a path, query or
// anchor does not make the URL absolute.
std::optional<UrlAuthority> find_url_authority(std::string_view url);

}  // namespace sr
