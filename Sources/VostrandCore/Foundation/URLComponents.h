#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrand {

// Percent-decodes text once. No value when a "%" is not followed by two
// hexadecimal digits or the decoded bytes are not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// Components of an RFC 3986 URI reference, parsed with liburiparser. Text that
// the grammar refuses (an unescaped space, a malformed escape) gives no value.
// The decoded forms resolve percent escapes once; "+" stays "+".
struct URLComponents {
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // none when written without "="
  };

  std::optional<std::string> scheme;
  std::optional<std::string> user;      // decoded
  std::optional<std::string> password;  // decoded
  std::optional<std::string> host;      // decoded; none without an authority
  std::optional<int> port;
  std::string percentEncodedPath;
  std::optional<std::string> percentEncodedQuery;  // none without "?"
  std::optional<std::string> fragment;             // as written

  static std::optional<URLComponents> parse(std::string_view text);

  // The path with escapes resolved; the encoded text when that fails.
  std::string path() const;
  // The query items in order, names and values decoded (kept as written when
  // decoding fails); none without a query.
  std::optional<std::vector<QueryItem>> queryItems() const;
};

}  // namespace vostrand
