// Requests go through libcurl, one fresh handle per request: nothing comes from
// the environment (no proxy), no redirect is followed (the token would travel
// with it), and only the scheme of the base address is allowed.
#include "PelmoraApp/CloudBackup/SupabaseProjectService.h"

#include <curl/curl.h>

#include <memory>
#include <thread>
#include <nlohmann/json.hpp>

#include "PelmoraApp/CloudBackup/SupabaseProjectError.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/URLComponents.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora {

namespace {

using Clock = std::chrono::steady_clock;
using Error = SupabaseProjectError;

// With the default five-second pause, twelve polls wait through at most eleven pauses, about 55
// seconds plus request time, before projectNotReady.
constexpr int maximumPolls = 12;
constexpr std::size_t maximumNameLength = 64;
// Counted in grapheme clusters, as the name is, not in bytes.
constexpr std::size_t minimumPasswordLength = 12;

[[noreturn]] void fail(Error::Case kind) { throw Error(kind); }

bool initialiseCurl() {
  // Runs once per process through the static's thread-safe initialisation; a failure is
  // remembered, and every later request fails as unavailable.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return initialised;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Header lines are wiped before they are freed: one of them carries the token.
struct HeaderListDeleter {
  // curl_slist_append stores its own copy of each line, so the wipe has to walk the list rather
  // than the strings the list was built from.
  void operator()(curl_slist* list) const {
    for (curl_slist* line = list; line != nullptr; line = line->next) {
      vostrand::Crypto::wipe(line->data, std::char_traits<char>::length(line->data));
    }
    curl_slist_free_all(list);
  }
};

// Wipes a string of ours on every way out of a scope.
struct WipeOnExit {
  // Declared after the string it guards, so it is destroyed, and wipes, before the string frees
  // its buffer.
  std::string& text;
  ~WipeOnExit() { vostrand::Crypto::wipe(text.data(), text.size()); }
};

// State shared by curl's callbacks and request(). The two flags tell request() why onBody stopped
// the transfer, since curl itself reports only a write error.
struct Transfer {
  CURL* handle = nullptr;
  const TaskCancellation* cancellation = nullptr;
  std::chrono::milliseconds idleLimit{0};
  Clock::time_point lastProgress = Clock::now();
  curl_off_t lastDownloaded = 0;
  curl_off_t lastUploaded = 0;
  bool refusedStatus = false;
  bool tooLarge = false;
  vostrand::Bytes body;
};

// Progress is what resets the idle limit; no progress for that long, or a
// cancellation, ends the transfer.
int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(context);
  const auto now = Clock::now();
  // A change in either byte count counts as progress; curl also calls this while the transfer is
  // idle, so the limit is checked even when no byte moves.
  if (downloaded != transfer.lastDownloaded || uploaded != transfer.lastUploaded) {
    transfer.lastDownloaded = downloaded;
    transfer.lastUploaded = uploaded;
    transfer.lastProgress = now;
  }
  if (transfer.cancellation != nullptr && transfer.cancellation->isCancelled()) return 1;
  // A nonzero return aborts the transfer, and request() reports that as unavailable. Example: with
  // the 20-second limit, a transfer whose counts last changed 21 seconds ago stops.
  return now - transfer.lastProgress > transfer.idleLimit ? 1 : 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  const std::size_t n = size * count;
  // The body of an answer that is not a success is never read.
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // The status is known by the time body bytes arrive. An error status stops the transfer here,
  // and request() then maps it through statusError.
  if (status < 200 || status > 299) {
    transfer.refusedStatus = true;
    return 0;
  }
  // Example: with 4 MiB already held, any further byte stops the transfer as tooLarge.
  if (transfer.body.size() + n > SupabaseProjectService::maximumResponseSize) {
    transfer.tooLarge = true;
    return 0;
  }
  transfer.body.insert(transfer.body.end(), data, data + n);
  // Returning less than n, as both early returns do, makes curl abort with a write error.
  return n;
}

template <typename T>
void setOption(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) fail(Error::unavailable);
}

// "https", or "http" when the base address is the loopback address.
std::optional<std::string> allowedScheme(std::string_view baseURL) {
  const auto url = vostrand::URLComponents::parse(baseURL);
  // A base address with user information, a query or a fragment is refused, as is any scheme other
  // than the two below.
  if (!url || !url->scheme || !url->host || url->user || url->password || url->percentEncodedQuery || url->fragment) {
    return std::nullopt;
  }
  if (*url->scheme == "https" && !url->host->empty()) return "https";
  // Plain http is allowed only for these three literal loopback host forms; https needs a nonempty
  // host.
  if (*url->scheme == "http" && (*url->host == "127.0.0.1" || *url->host == "localhost" || *url->host == "::1")) {
    return "http";
  }
  return std::nullopt;
}

Error::Case statusError(long status) {
  switch (status) {
    case 400:
    // Both bad-request statuses mean the input was refused; any status not listed, 5xx included,
    // becomes unavailable.
    case 422: return Error::invalidInput;
    case 401: return Error::invalidToken;
    case 403: return Error::forbidden;
    case 429: return Error::rateLimited;
    default: return Error::unavailable;
  }
}

nlohmann::json parseJSON(const vostrand::Bytes& body) {
  // The non-throwing parse marks malformed JSON as discarded instead of raising a library
  // exception.
  auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) fail(Error::invalidResponse);
  return parsed;
}

}  // namespace

vostrand::Bytes SupabaseProjectService::request(std::string_view path, std::string_view token,
                                                const std::optional<std::string>& body) const {
  std::string trimmedToken = vostrand::Unicode::trimmed(token);
  const WipeOnExit wipeToken{trimmedToken};
  if (trimmedToken.empty()) fail(Error::invalidToken);
  // A line break or another control character inside would add header lines.
  for (unsigned char c : trimmedToken) {
    // Any byte below 0x20, or DEL, refuses the token before anything is sent.
    if (c < 0x20 || c == 0x7F) fail(Error::invalidToken);
  }

  const auto scheme = allowedScheme(baseURL);
  if (!scheme || !initialiseCurl()) fail(Error::unavailable);
  // A cancellation that has already fired stops the call before any connection is made.
  if (cancellation && cancellation->isCancelled()) fail(Error::unavailable);
  std::string url = baseURL;
  if (!url.ends_with('/')) url.push_back('/');
  url.append(path);

  Transfer transfer;
  transfer.cancellation = cancellation.get();
  // The same duration serves as the idle limit here and as the connect timeout below.
  transfer.idleLimit = requestTimeout;
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  // curl_slist_append returns the list's head, or null on failure while leaving the old list
  // intact. Releasing before reset keeps a single owner whether the head is new or unchanged, and
  // after a failure the old list is still freed by the deleter.
  const auto addHeader = [&headers](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) fail(Error::unavailable);
    static_cast<void>(headers.release());
    headers.reset(extended);
  };
  std::string authorization = "Authorization: Bearer " + trimmedToken;
  const WipeOnExit wipeAuthorization{authorization};
  addHeader(authorization);
  addHeader("Accept: application/json");
  if (body) {
    addHeader("Content-Type: application/json");
    // An empty Expect header stops curl from sending 'Expect: 100-continue' with a POST body and
    // waiting for the server's go-ahead.
    addHeader("Expect:");
  }

  // Declared after headers, so the handle is cleaned up before the header list it points at is
  // freed.
  const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) fail(Error::unavailable);
  CURL* curl = handle.get();
  transfer.handle = curl;
  setOption(curl, CURLOPT_URL, url.c_str());
  setOption(curl, CURLOPT_PROTOCOLS_STR, scheme->c_str());
  setOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(curl, CURLOPT_PROXY, "");
  setOption(curl, CURLOPT_NOPROXY, "*");
  // Keeps libcurl from using signals, which a call on a background thread must avoid.
  setOption(curl, CURLOPT_NOSIGNAL, 1L);
  setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(requestTimeout.count()));
  // Progress callbacks are off by default; without this, onProgress never runs, and neither the
  // idle limit nor cancellation can stop a transfer.
  setOption(curl, CURLOPT_NOPROGRESS, 0L);
  setOption(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
  setOption(curl, CURLOPT_XFERINFODATA, &transfer);
  setOption(curl, CURLOPT_WRITEFUNCTION, &onBody);
  setOption(curl, CURLOPT_WRITEDATA, &transfer);
  if (body) {
    setOption(curl, CURLOPT_POST, 1L);
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // curl reads these bytes without copying them; they stay valid because body is the caller's
    // argument and outlives the perform call.
    setOption(curl, CURLOPT_POSTFIELDS, body->data());
  } else {
    setOption(curl, CURLOPT_HTTPGET, 1L);
  }
  setOption(curl, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The checks run in this order: an oversized body gives invalidResponse even though curl failed;
  // a refused status, or a non-2xx status with no body, maps through statusError; any other curl
  // failure, an idle stop or a cancellation included, gives unavailable.
  if (transfer.tooLarge) fail(Error::invalidResponse);
  if (transfer.refusedStatus || (result == CURLE_OK && (status < 200 || status > 299))) fail(statusError(status));
  if (result != CURLE_OK) fail(Error::unavailable);
  return std::move(transfer.body);
}

std::vector<SupabaseOrganization> SupabaseProjectService::organizations(std::string_view token) const {
  const nlohmann::json list = parseJSON(request("organizations", token, std::nullopt));
  // An object or any other top level that is not an array is invalidResponse, and one malformed
  // element fails the whole list.
  if (!list.is_array()) fail(Error::invalidResponse);
  std::vector<SupabaseOrganization> organizations;
  organizations.reserve(list.size());
  for (const auto& item : list) organizations.push_back(SupabaseOrganization::fromJSON(item));
  return organizations;
}

SupabaseProject SupabaseProjectService::createProject(std::string_view token, std::string_view organizationSlug,
                                                      std::string_view name, std::string_view password,
                                                      std::string_view region) const {
  const std::string trimmedName = vostrand::Unicode::trimmed(name);
  const std::size_t nameLength = vostrand::Unicode::graphemeCount(trimmedName);
  // All input is checked before the token is, so bad input never reaches the network.
  if (nameLength < 1 || nameLength > maximumNameLength || organizationSlug.empty() ||
      vostrand::Unicode::graphemeCount(password) < minimumPasswordLength ||
      (region != "emea" && region != "americas" && region != "apac")) {
    fail(Error::invalidInput);
  }

  std::string body;
  const WipeOnExit wipeBody{body};
  try {
    // ordered_json writes the keys into the body in insertion order.
    nlohmann::ordered_json object;
    object["name"] = trimmedName;
    object["organization_slug"] = std::string(organizationSlug);
    object["db_pass"] = std::string(password);
    object["region_selection"] = nlohmann::ordered_json{{"type", "smartGroup"}, {"code", std::string(region)}};
    // dump throws for a string that is not valid UTF-8, and the catch below maps that to
    // invalidInput.
    body = object.dump();
    std::string& stored = object["db_pass"].get_ref<std::string&>();
    // Wipes the JSON object's own copy of the password; wipeBody wipes the dumped body when the
    // function exits.
    vostrand::Crypto::wipe(stored.data(), stored.size());
  } catch (const nlohmann::json::exception&) {
    // Text that is not UTF-8 has no JSON form.
    fail(Error::invalidInput);
  }
  return SupabaseProject::fromJSON(parseJSON(request("projects", token, body)));
}

SupabaseProject SupabaseProjectService::waitUntilReady(const SupabaseProject& project, std::string_view token) const {
  // The reference goes into the request path, so anything other than lower-case letters and digits
  // is refused before sending.
  if (!SupabaseProject::isValidReference(project.ref)) fail(Error::invalidResponse);
  const std::string path = "projects/" + project.ref;
  for (int attempt = 0;; ++attempt) {
    SupabaseProject reported = SupabaseProject::fromJSON(parseJSON(request(path, token, std::nullopt)));
    // Checked before the last-attempt test, so a twelfth poll that reports ready still succeeds.
    if (reported.status == "ACTIVE_HEALTHY") return reported;
    if (attempt == maximumPolls - 1) fail(Error::projectNotReady);
    if (cancellation) {
      if (!cancellation->sleep(pollInterval)) throw CancellationError();
    } else {
      // Without a cancellation, the pause cannot be cut short.
      std::this_thread::sleep_for(pollInterval);
    }
  }
}

}  // namespace pelmora
