#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VostrandCore/Foundation/Bytes.h"

namespace pelmora::testing {

// A minimal HTTP/1.1 client for the local API over real loopback sockets: it
// sends raw bytes, reads until the server closes, and checks the signed
// response framing independently of the server's own code.
struct HTTPResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The value of the first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> headerNames() const;
};

// A blocking TCP connection to 127.0.0.1:port; -1 on failure. Close-on-exec.
int connectLoopback(std::uint16_t port);

// Sends everything (ignoring a peer that stops reading) and returns every byte
// until the server closes the connection, resets it or the time-out passes.
std::string roundTrip(std::uint16_t port, std::string_view request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Reads from an open connection until it closes; does not close it.
std::string readUntilClosed(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Writes all bytes; false when the peer is gone.
bool sendAll(int fd, std::string_view bytes);

// The head and body of a complete response; none when the bytes are no response.
std::optional<HTTPResponse> parseResponse(std::string_view raw);

// A well-formed request with Host 127.0.0.1:port (and Content-Type and
// Content-Length for a body).
std::string requestText(std::uint16_t port, std::string_view method, std::string_view target,
                        std::optional<std::string_view> body = std::nullopt);

// Empty when the response is framed and signed as every answer of the server
// must be (header order, lengths, key equal to the expected one, signature
// over "pelmora-response-v1" NUL status NUL content type NUL body); otherwise
// a description of what is wrong.
std::string signedResponseProblem(const HTTPResponse& response, vostrand::ByteView serverPublicKey);

}  // namespace pelmora::testing
