#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "VostrandCore/Foundation/Bytes.h"

namespace vostrand {

// The checks the local API applies to one incoming HTTP/1.1 request, kept apart
// from the socket so that they can be tested and fuzzed on plain bytes.
//
// The caller waits for input and feeds what it received, asking each time for
// at most nextReadSize() bytes; the reader says when the request is complete
// or refused. It never asks for a byte past the declared body, and it refuses
// anything unusual rather than trying to make sense of it: no other version
// than HTTP/1.1, no method but GET and POST, no duplicate headers, no Origin or
// Transfer-Encoding, a Host naming exactly the loopback address and our port,
// and hard limits on header and body size.
class HTTPRequestReader {
 public:
  static constexpr std::size_t receiveBufferSize = 2048;
  static constexpr std::size_t maximumHeaderBytes = 8192;
  static constexpr std::size_t maximumBodyBytes = 16384;

  struct Request {
    std::string method;  // "GET" or "POST"
    std::string path;    // the request target exactly as sent, query included
    Bytes body;          // exactly Content-Length bytes for POST, empty for GET
  };

  enum class Status { needMore, complete, refused };

  explicit HTTPRequestReader(std::uint16_t listeningPort) : listeningPort_(listeningPort) {}

  // How many bytes the next receive may ask for (at least 1 while needMore).
  std::size_t nextReadSize() const;

  // Takes the bytes of one receive (at most nextReadSize(), at least one).
  // Once the status is complete or refused, further input is refused.
  Status feed(ByteView received);

  Status status() const { return status_; }
  // The request, once the status is complete.
  const std::optional<Request>& request() const { return request_; }

  // Reads a whole request from bytes that arrive in pieces of the given size
  // (pieces of receiveBufferSize when 0); for tests and fuzzing.
  static std::optional<Request> parse(ByteView data, std::uint16_t listeningPort,
                                      std::size_t pieceSize = 0);

 private:
  Status fail();
  Status readHead(std::size_t terminator);
  Status checkBody();

  std::uint16_t listeningPort_;
  Status status_ = Status::needMore;
  bool headerDone_ = false;
  Bytes accumulated_;  // header phase: everything received so far
  std::size_t expectedBodyLength_ = 0;
  std::optional<Request> request_;
};

}  // namespace vostrand
