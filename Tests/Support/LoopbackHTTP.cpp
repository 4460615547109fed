#include "Support/LoopbackHTTP.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"

namespace pelmora::testing {

namespace {

std::string lowercased(std::string_view text) {
  std::string out(text);
  // Going through unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
  auto wanted = lowercased(name);
  // Case-insensitive match; with a repeated header the first one wins.
  for (const auto& [key, value] : headers) {
    if (lowercased(key) == wanted) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HTTPResponse::headerNames() const {
  std::vector<std::string> names;
  // Keeps wire order and duplicates, which signedResponseProblem compares exactly.
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// Returns -1 when socket or connect fails; otherwise the caller owns and closes the descriptor.
int connectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Partial sends loop until every byte is out. MSG_NOSIGNAL turns a closed peer into an error
    // return instead of SIGPIPE, and EINTR is retried.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string readUntilClosed(int fd, std::chrono::milliseconds timeout) {
  std::string received;
  // One deadline covers the whole read, and each poll waits only for the time that is left, so a
  // slow trickle cannot stretch it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd descriptor{fd, POLLIN, 0};
    int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, or reset after the answer
    received.append(buffer, static_cast<std::size_t>(n));
  }
  // Whatever arrived is returned, so a timeout, an error and a clean close look the same to the
  // caller.
  return received;
}

std::string roundTrip(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
  int fd = connectLoopback(port);
  // A failed connect yields an empty string. A failed send is ignored, and the read runs anyway.
  if (fd < 0) return {};
  sendAll(fd, request);
  auto received = readUntilClosed(fd, timeout);
  ::close(fd);
  return received;
}

std::optional<HTTPResponse> parseResponse(std::string_view raw) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view head = raw.substr(0, end);
  HTTPResponse response;
  // The body is everything after the first blank line; Content-Length is not used here.
  response.body = std::string(raw.substr(end + 4));

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The final head line has no CRLF after it and is taken up to the end.
  while (true) {
    auto next = head.find("\r\n", start);
    lines.push_back(head.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    if (next == std::string_view::npos) break;
    start = next + 2;
  }
  auto statusLine = lines.front();
  // For "HTTP/1.1 200 OK": the size is 15, digits 9 to 11 give 200, index 12 is a space, and the
  // reason is "OK". "HTTP/1.1 204" with nothing after it is rejected by the size check.
  if (statusLine.substr(0, 9) != "HTTP/1.1 " || statusLine.size() < 13) return std::nullopt;
  try {
    response.status = std::stoi(std::string(statusLine.substr(9, 3)));
  } catch (...) {
    return std::nullopt;
  }
  if (statusLine[12] != ' ') return std::nullopt;
  response.reason = std::string(statusLine.substr(13));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // The split is at the first ": ", so a value may contain colons; a line without it rejects the
    // whole response.
    auto colon = lines[i].find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    response.headers.emplace_back(std::string(lines[i].substr(0, colon)), std::string(lines[i].substr(colon + 2)));
  }
  return response;
}

std::string requestText(std::uint16_t port, std::string_view method, std::string_view target,
                        std::optional<std::string_view> body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Content-Type and Content-Length are sent only with a body; a present but empty body still gets
  // Content-Length 0.
  if (body) {
    text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  }
  text += "\r\n";
  if (body) text += *body;
  return text;
}

std::string signedResponseProblem(const HTTPResponse& response, vostrand::ByteView serverPublicKey) {
  const std::vector<std::string> expectedNames{
      "Content-Type",          "Content-Length", "Cache-Control", "X-Content-Type-Options", "Referrer-Policy",
      "X-Pelmora-Key",         "X-Pelmora-Signature", "Connection"};
  // The names must match this list exactly and in order, so any extra, missing or repeated header
  // fails. That makes the dereferences below safe.
  if (response.headerNames() != expectedNames) return "unexpected header names or order";
  // A missing header gives an empty optional, which compares unequal to the literal.
  if (response.header("Cache-Control") != "no-store") return "Cache-Control";
  if (response.header("X-Content-Type-Options") != "nosniff") return "X-Content-Type-Options";
  if (response.header("Referrer-Policy") != "no-referrer") return "Referrer-Policy";
  if (response.header("Connection") != "close") return "Connection";
  if (response.header("Content-Length") != std::to_string(response.body.size())) return "Content-Length";

  auto keyText = *response.header("X-Pelmora-Key");
  auto signatureText = *response.header("X-Pelmora-Signature");
  // With padding, 44 Base64 characters hold 32 bytes and 88 hold 64: the sizes of a raw Ed25519
  // key and signature.
  if (keyText.size() != 44 || signatureText.size() != 88) return "Base64 header lengths";
  auto key = vostrand::Base64::decode(keyText);
  auto signature = vostrand::Base64::decode(signatureText);
  if (!key || !signature) return "Base64 headers do not decode";
  if (!std::equal(key->begin(), key->end(), serverPublicKey.begin(), serverPublicKey.end())) {
    return "X-Pelmora-Key is not the server key";
  }
  auto publicKey = vostrand::Ed25519PublicKey::fromRaw(*key);
  if (!publicKey) return "X-Pelmora-Key is no Ed25519 key";

  // The signed message is "pelmora-response-v1", NUL, the decimal status (200 becomes "200"), NUL,
  // the Content-Type value, NUL, the body.
  std::string message("pelmora-response-v1", 19);
  message.push_back('\0');
  message += std::to_string(response.status);
  message.push_back('\0');
  message += *response.header("Content-Type");
  message.push_back('\0');
  message += response.body;
  if (!publicKey->verify(*signature, vostrand::byteView(message))) return "signature does not verify";
  return {};
}

}  // namespace pelmora::testing
