// Feeds arbitrary bytes to the local API's request reader, split into pieces as
// a socket might deliver them. The first byte chooses the piece size. A request
// the reader accepts must keep every promise the routes rely on.
#include <cstddef>
#include <cstdint>

#include "VostrandCore/LocalAPI/HTTPRequestReader.h"

using vostrand::HTTPRequestReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t pieceSize = data[0];
  vostrand::ByteView input(data + 1, size - 1);
  auto request = HTTPRequestReader::parse(input, 38423, pieceSize);
  if (!request) return 0;

  if (request->method != "GET" && request->method != "POST") __builtin_trap();
  if (request->path.empty() || request->path.front() != '/') __builtin_trap();
  if (request->path.find("..") != std::string::npos || request->path.find("//") != std::string::npos) {
    __builtin_trap();
  }
  if (request->method == "GET" && !request->body.empty()) __builtin_trap();
  if (request->method == "POST" && request->body.empty()) __builtin_trap();
  if (request->body.size() > HTTPRequestReader::maximumBodyBytes) __builtin_trap();
  if (request->body.size() >= input.size()) __builtin_trap();

  // Byte by byte the reader never sees past the request, so it must accept
  // the same request however the bytes were split.
  auto single = HTTPRequestReader::parse(input, 38423, 1);
  if (!single || single->method != request->method || single->path != request->path ||
      single->body != request->body) {
    __builtin_trap();
  }
  return 0;
}
