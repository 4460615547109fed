#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmora {

// A request that did not get an answer: the server could not be reached, went
// quiet for too long, could not prove who it is, or the transfer broke off.
class UpdateTransportError : public std::runtime_error {
 public:
  enum Kind { unreachable, timedOut, insecure, failed };

  UpdateTransportError(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The update feed's HTTP client (libcurl): GET over HTTPS only, nothing taken
// from the environment (no proxy), no cookies or cache. Redirects are followed
// here, one request at a time, and only to an address the https rule of the
// update manifest accepts; any other redirect is not followed and becomes the
// answer itself. Time-outs are idle ones: a transfer ends when nothing has
// moved for that long, however long it runs in all.
//
// Calls block; the update manager makes them on a worker thread.
struct UpdateTransport {
  // The answer to the last request made (after the redirects that were followed).
  struct Response {
    long status = 0;
    std::string finalURL;
    // The body sink refused more (too large, or a write failed); the transfer
    // was stopped there.
    bool bodyRefused = false;
  };

  // Receives the body of a 200 answer, piece by piece; false stops the transfer.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;

  // A PEM file of the certificate authorities the server must chain to; none:
  // the system's trust store.
  std::optional<std::string> trustedCertificates;
  // Redirects followed at most; the next one becomes the answer.
  int maximumRedirects = 10;
  // Set from any thread to stop a transfer in progress (it then fails).
  std::shared_ptr<const std::atomic<bool>> cancellation;

  // Throws UpdateTransportError when no answer arrives; every status is an answer.
  Response get(const std::string& url, std::chrono::milliseconds idleTimeout, const BodySink& sink) const;
};

// Whether the update path may fetch `url` (the feed, the archive, every
// redirect target and final address): the https rule of the update manifest
// (https, a host, no user, password or fragment, at most 2,048 bytes).
bool acceptsUpdateURL(std::string_view url);

}  // namespace pelmora
