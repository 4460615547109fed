/*
 * Implements the incremental reader. feed collects bytes until the first blank line, then readHead
 * checks the request line and headers in one pass and fixes the body length, and later feeds
 * append only to the body until it reaches that length. Any refusal goes through fail, which drops
 * the partial request and buffer and makes every later feed refuse too. The helpers return views
 * into accumulated_, so readHead copies method, path and body out before clearing it.
 */
#include "VostrandCore/LocalAPI/HTTPRequestReader.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "VostrandCore/Foundation/Unicode.h"

namespace vostrand {

namespace {

constexpr std::string_view terminatorBytes = "\r\n\r\n";

std::size_t findTerminator(const Bytes& data, std::size_t from) {
  if (data.size() < terminatorBytes.size()) return std::string_view::npos;
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.find(terminatorBytes, from);
}

// Always yields at least one line, even for an empty block, which lets readHead take front()
// without a check.
std::vector<std::string_view> splitLines(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto end = block.find("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(block.substr(start));
      return lines;
    }
    lines.push_back(block.substr(start, end - start));
    start = end + 2;
  }
}

// Pieces between runs of spaces; other whitespace is part of a piece.
std::vector<std::string_view> splitAtSpaces(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  return pieces;
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmedHorizontal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal integer: an optional sign, then ASCII digits only. Overflow is no value.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign or empty text is no value; a leading "+" is accepted, so "+5" parses as 5.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Accumulate towards the negative side, which holds one value more.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Only the negative side holds this magnitude: "9223372036854775808" lands here and is refused,
  // while "-9223372036854775808" has already returned just above.
  if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -value;
}

}  // namespace

// In the body phase a read never asks for more than the bytes still owed: with a Content-Length of
// 5000 and 3000 bytes held, the next read may take 2000, not 2048.
std::size_t HTTPRequestReader::nextReadSize() const {
  if (status_ != Status::needMore) return 0;
  if (!headerDone_) return receiveBufferSize;
  return std::min(expectedBodyLength_ - request_->body.size(), receiveBufferSize);
}

HTTPRequestReader::Status HTTPRequestReader::fail() {
  status_ = Status::refused;
  request_.reset();
  accumulated_.clear();
  return status_;
}

HTTPRequestReader::Status HTTPRequestReader::feed(ByteView received) {
  // Also covers feeding after completion: the status becomes refused and the finished request is
  // dropped.
  if (status_ != Status::needMore) return fail();
  if (received.empty() || received.size() > nextReadSize()) return fail();

  if (headerDone_) {
    request_->body.insert(request_->body.end(), received.begin(), received.end());
    return checkBody();
  }

  // The terminator may straddle two reads, so the search restarts three bytes back: if the old
  // bytes end in CR LF CR and the new read begins with LF, it is still found.
  std::size_t searchFrom = accumulated_.size() >= 3 ? accumulated_.size() - 3 : 0;
  accumulated_.insert(accumulated_.end(), received.begin(), received.end());
  auto terminator = findTerminator(accumulated_, searchFrom);
  if (terminator == std::string_view::npos) {
    // Past a full header block and the first bytes of its terminator without
    // the end: give up before reading on. (The three bytes keep a block of the
    // full size acceptable however the peer's bytes were split into reads.)
    if (accumulated_.size() > maximumHeaderBytes + terminatorBytes.size() - 1) return fail();
    // With the 8192-byte limit, up to 8195 bytes may wait here, a full block plus CR LF CR; if the
    // next byte is the final LF, the terminator is found at 8192 and readHead accepts it.
    return status_;
  }
  return readHead(terminator);
}

HTTPRequestReader::Status HTTPRequestReader::readHead(std::size_t terminator) {
  if (terminator > maximumHeaderBytes) return fail();
  std::string_view block(reinterpret_cast<const char*>(accumulated_.data()), terminator);
  if (!Unicode::isValidUTF8(block)) return fail();

  auto lines = splitLines(block);
  auto requestLine = splitAtSpaces(lines.front());
  if (requestLine.size() != 3) return fail();
  auto method = requestLine[0];
  auto target = requestLine[1];
  auto version = requestLine[2];
  if (version != "HTTP/1.1") return fail();
  if (method != "GET" && method != "POST") return fail();
  if (target.empty() || target.front() != '/') return fail();
  // The test runs over the whole target, query included, so a parameter value containing ".." is
  // refused as well.
  if (target.find("//") != std::string_view::npos || target.find("..") != std::string_view::npos) {
    return fail();
  }

  std::unordered_set<std::string> seen;
  std::optional<std::string_view> host, origin, transferEncoding, contentType, contentLength;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = lines[i];
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail();
    // Spaces around the name are kept: "Content-Length :" is another header.
    auto name = asciiLowercased(line.substr(0, colon));
    if (name.empty()) return fail();
    // The set holds lowercased names, so "Host" and "host" in one request count as a duplicate.
    if (!seen.insert(name).second) return fail();
    auto value = trimmedHorizontal(line.substr(colon + 1));
    if (name == "host") host = value;
    else if (name == "origin") origin = value;
    else if (name == "transfer-encoding") transferEncoding = value;
    else if (name == "content-type") contentType = value;
    else if (name == "content-length") contentLength = value;
  }

  if (!host || *host != "127.0.0.1:" + std::to_string(listeningPort_)) return fail();
  // Browsers send Origin; no agent does. Chunked bodies are not spoken here.
  if (origin || transferEncoding) return fail();

  if (method == "POST") {
    // The trimmed value must match exactly, so any parameter after the media type, such as a
    // charset, is refused.
    if (!contentType || *contentType != "application/json") return fail();
    if (!contentLength) return fail();
    auto length = parseDecimal(*contentLength);
    // The declared body must be 1 to maximumBodyBytes bytes; zero, negatives, non-digits and
    // overflowing digits all fail here.
    if (!length || *length < 1 || *length > static_cast<std::int64_t>(maximumBodyBytes)) return fail();
    expectedBodyLength_ = static_cast<std::size_t>(*length);
  } else {
    if (contentLength) return fail();
    expectedBodyLength_ = 0;
  }

  Request request;
  request.method = std::string(method);
  request.path = std::string(target);
  auto bodyStart = accumulated_.begin() + static_cast<std::ptrdiff_t>(terminator + terminatorBytes.size());
  // Bytes beyond the declared body that arrived with the head are refused rather than kept; for
  // GET, whose expected length is zero, any byte after the blank line fails.
  if (static_cast<std::size_t>(accumulated_.end() - bodyStart) > expectedBodyLength_) return fail();
  request.body.assign(bodyStart, accumulated_.end());
  request_ = std::move(request);
  headerDone_ = true;
  accumulated_.clear();
  accumulated_.shrink_to_fit();
  return checkBody();
}

HTTPRequestReader::Status HTTPRequestReader::checkBody() {
  if (request_->body.size() == expectedBodyLength_) status_ = Status::complete;
  return status_;
}

std::optional<HTTPRequestReader::Request> HTTPRequestReader::parse(ByteView data, std::uint16_t listeningPort,
                                                                   std::size_t pieceSize) {
  HTTPRequestReader reader(listeningPort);
  std::size_t offset = 0;
  while (reader.status() == Status::needMore) {
    if (offset == data.size()) return std::nullopt;  // the peer stopped sending
    // With pieceSize 0 each step takes nextReadSize, like one receive of the live server; a
    // nonzero pieceSize cuts the input finer, so terminators and bodies split across reads are
    // exercised.
    std::size_t n = std::min(reader.nextReadSize(), data.size() - offset);
    if (pieceSize > 0) n = std::min(n, pieceSize);
    reader.feed(data.subspan(offset, n));
    offset += n;
  }
  if (reader.status() != Status::complete) return std::nullopt;
  return reader.request();
}

}  // namespace vostrand
