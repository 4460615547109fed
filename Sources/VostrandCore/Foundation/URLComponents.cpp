/*
 * Splits a URI reference into URLComponents with uriparser and decodes percent escapes. parse
 * copies the text and lets uriparser check the grammar and mark the ranges of each part. It copies
 * those ranges out, then cuts the path from the copy by hand. path and queryItems decode the
 * stored encoded forms on request and keep the raw text wherever percentDecode fails.
 */
#include "VostrandCore/Foundation/URLComponents.h"

#include <uriparser/Uri.h>

#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string rangeText(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string(range.first, static_cast<std::size_t>(range.afterLast - range.first));
}

struct ParsedUri {
  UriUriA uri{};
  // Frees what uriparser allocated on every exit from parse, including the early returns for a bad
  // port.
  ~ParsedUri() { uriFreeUriMembersA(&uri); }
};

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A "%" needs two more characters after it: "%4" at the end of the text fails, while "%41"
    // gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  // The decoded bytes must form UTF-8, so "%C3%A9" gives "é" but a lone "%FF" gives no value.
  if (!Unicode::isValidUTF8(out)) return std::nullopt;
  return out;
}

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
  // uriparser reads up to a terminating NUL or the end pointer; an embedded NUL
  // is not part of any URL.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The ranges in parsed point into this copy, and the path split below reads it too.
  const std::string owned(text);
  ParsedUri parsed;
  const char* errorPos = nullptr;
  if (uriParseSingleUriExA(&parsed.uri, owned.data(), owned.data() + owned.size(), &errorPos) != URI_SUCCESS) {
    return std::nullopt;
  }
  const UriUriA& uri = parsed.uri;
  URLComponents c;
  if (uri.scheme.first != nullptr) c.scheme = rangeText(uri.scheme);
  if (uri.hostText.first != nullptr) {
    const std::string host = rangeText(uri.hostText);
    c.host = percentDecode(host).value_or(host);
    // User info splits at its first colon, and the password exists only when a colon is present.
    // So "u@" gives user "u" and no password.
    if (uri.userInfo.first != nullptr) {
      const std::string info = rangeText(uri.userInfo);
      const auto colon = info.find(':');
      const std::string user = info.substr(0, colon);
      c.user = percentDecode(user).value_or(user);
      if (colon != std::string::npos) {
        const std::string password = info.substr(colon + 1);
        c.password = percentDecode(password).value_or(password);
      }
    }
    if (uri.portText.first != nullptr) {
      const std::string port = rangeText(uri.portText);
      if (!port.empty()) {
        if (port.size() > 5) return std::nullopt;
        const int value = std::stoi(port);
        if (value > 65535) return std::nullopt;
        c.port = value;
      }
    }
  }
  if (uri.fragment.first != nullptr) c.fragment = rangeText(uri.fragment);
  if (uri.query.first != nullptr) c.percentEncodedQuery = rangeText(uri.query);

  // The path is what lies between the scheme and authority and the query or
  // fragment; the grammar has already been checked, so a plain split is exact.
  std::string_view rest(owned);
  if (c.scheme) rest.remove_prefix(c.scheme->size() + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  const auto pathEnd = rest.find_first_of("?#");
  c.percentEncodedPath = std::string(rest.substr(0, pathEnd));
  return c;
}

std::string URLComponents::path() const { return percentDecode(percentEncodedPath).value_or(percentEncodedPath); }

std::optional<std::vector<URLComponents::QueryItem>> URLComponents::queryItems() const {
  if (!percentEncodedQuery) return std::nullopt;
  std::vector<QueryItem> items;
  std::string_view query(*percentEncodedQuery);
  // An empty query after "?" gives an empty list, not one empty item.
  if (query.empty()) return items;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    QueryItem item;
    const auto eq = part.find('=');
    const std::string name(part.substr(0, eq));
    item.name = percentDecode(name).value_or(name);
    if (eq != std::string_view::npos) {
      const std::string value(part.substr(eq + 1));
      item.value = percentDecode(value).value_or(value);
    }
    items.push_back(std::move(item));
    // Each "&" starts a new item, so a trailing "&" adds one with an empty name and no value.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return items;
}

}  // namespace vostrand
