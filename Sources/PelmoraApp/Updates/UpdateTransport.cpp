/*
 * Implements UpdateTransport::get with libcurl's easy interface. Each hop of a redirect chain gets
 * its own handle, set up for https only and without a proxy, and a Transfer record that two
 * callbacks share. onProgress enforces the idle limit and cancellation, and onBody passes only a
 * 200 body to the sink. After each perform, get reads the callbacks' flags before curl's result
 * code, and kindOf turns that code into an error kind.
 */
#include "PelmoraApp/Updates/UpdateTransport.h"

#include <curl/curl.h>

#include <memory>

#include "VostrandCore/Update/UpdateError.h"
#include "VostrandCore/Update/UpdateManifest.h"

namespace pelmora {

namespace {

using Clock = std::chrono::steady_clock;

// Runs curl_global_init once per process; the function-local static makes the first call
// thread-safe, and a failed start is remembered, so later requests fail without retrying.
bool initialiseCurl() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// State one request shares with both callbacks through the user-data pointer; it lives on get's
// stack for that hop only, and lastProgress starts at construction, so connecting counts toward
// the idle limit.
struct Transfer {
  CURL* handle = nullptr;
  const UpdateTransport::BodySink* sink = nullptr;
  const std::atomic<bool>* cancellation = nullptr;
  std::chrono::milliseconds idleLimit{0};
  Clock::time_point lastProgress = Clock::now();
  curl_off_t lastDownloaded = 0;
  bool idle = false;
  bool bodyRefused = false;
};

// Progress resets the idle limit; no progress for that long, or a
// cancellation, ends the transfer.
int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(context);
  const auto now = Clock::now();
  // `downloaded` is the running byte total, so any change means data arrived; with a 15,000 ms
  // limit and no new bytes for over 15 s, the next call marks the transfer idle.
  if (downloaded != transfer.lastDownloaded) {
    transfer.lastDownloaded = downloaded;
    transfer.lastProgress = now;
  }
  // A nonzero return makes curl abort; cancellation is tested first and leaves `idle` false, so a
  // cancelled transfer ends up as a failed-kind error, not a time-out.
  if (transfer.cancellation != nullptr && transfer.cancellation->load()) return 1;
  if (now - transfer.lastProgress > transfer.idleLimit) {
    transfer.idle = true;
    return 1;
  }
  return 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t n = size * count;
  // Only a 200 answer has a body worth reading: the body of a redirect or an
  // error is dropped unread, which ends the transfer.
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // Taking fewer bytes than offered is how curl is told to stop; get then sees CURLE_WRITE_ERROR
  // with a non-200 status and treats it as an answer.
  if (status != 200) return 0;
  if (!(*transfer.sink)(data, n)) {
    transfer.bodyRefused = true;
    return 0;
  }
  return n;
}

template <typename T>
void setOption(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    throw UpdateTransportError(UpdateTransportError::failed, "cannot set up the request");
  }
}

UpdateTransportError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return UpdateTransportError::unreachable;
    case CURLE_OPERATION_TIMEDOUT: return UpdateTransportError::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return UpdateTransportError::insecure;
    default: return UpdateTransportError::failed;
  }
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// True exactly when UpdateManifest::httpsURL throws no UpdateError; its result is discarded.
bool acceptsUpdateURL(std::string_view url) {
  try {
    vostrand::UpdateManifest::httpsURL(url);
    return true;
  } catch (const vostrand::UpdateError&) {
    return false;
  }
}

UpdateTransport::Response UpdateTransport::get(const std::string& url, std::chrono::milliseconds idleTimeout,
                                               const BodySink& sink) const {
  if (!initialiseCurl()) throw UpdateTransportError(UpdateTransportError::failed, "libcurl cannot start");
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw UpdateTransportError(UpdateTransportError::failed, "libcurl cannot start");
    CURL* curl = handle.get();
    Transfer transfer;
    transfer.handle = curl;
    transfer.sink = &sink;
    transfer.cancellation = cancellation.get();
    transfer.idleLimit = idleTimeout;

    char errorText[CURL_ERROR_SIZE] = {};
    setOption(curl, CURLOPT_ERRORBUFFER, errorText);
    setOption(curl, CURLOPT_URL, current.c_str());
    // curl follows no redirects itself, so every hop passes acceptsUpdateURL in this loop; the
    // empty proxy and NOPROXY "*" keep proxy settings from the environment out.
    setOption(curl, CURLOPT_PROTOCOLS_STR, "https");
    setOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(curl, CURLOPT_PROXY, "");
    setOption(curl, CURLOPT_NOPROXY, "*");
    // Keeps curl from using signals for its timeouts, which matters on the worker threads get is
    // called from.
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, CURLOPT_HTTPGET, 1L);
    setOption(curl, CURLOPT_USERAGENT, "Pelmora");
    // Connecting gets the same limit as the idle time-out.
    setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleTimeout.count()));
    setOption(curl, CURLOPT_NOPROGRESS, 0L);
    setOption(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    setOption(curl, CURLOPT_XFERINFODATA, &transfer);
    setOption(curl, CURLOPT_WRITEFUNCTION, &onBody);
    setOption(curl, CURLOPT_WRITEDATA, &transfer);
    if (trustedCertificates) setOption(curl, CURLOPT_CAINFO, trustedCertificates->c_str());

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The flags come before the result code because an idle stop also shows up as an aborted
    // transfer and a refused body as a write error.
    if (transfer.idle) throw UpdateTransportError(UpdateTransportError::timedOut, "no progress");
    if (transfer.bodyRefused) return Response{status, current, true};
    // A body dropped unread (the write error) still leaves a complete answer head.
    const bool answered = result == CURLE_OK || (result == CURLE_WRITE_ERROR && status != 200 && status != 0);
    if (!answered) {
      throw UpdateTransportError(kindOf(result), errorText[0] != '\0' ? errorText : curl_easy_strerror(result));
    }
    // With maximumRedirects 10, hops 0 to 9 are followed; the eleventh redirect, or one whose
    // Location is missing or fails acceptsUpdateURL, is returned with its 3xx status.
    if (isRedirect(status) && redirects < maximumRedirects) {
      char* location = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr && acceptsUpdateURL(location)) {
        current = location;
        continue;
      }
    }
    return Response{status, current, false};
  }
}

}  // namespace pelmora
