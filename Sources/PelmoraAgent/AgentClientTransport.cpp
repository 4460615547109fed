// One HTTP/1.1 exchange with the application's local API, through libcurl.
// Nothing is taken from the environment but the base address: no proxy, no
// redirects, no cookies, no cache, a fresh handle per call. The body is capped
// while it streams in, and every answer but the server information must be
// signed by the pinned server key.
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "PelmoraAgent/AgentClient.h"
#include "VostrandCore/AgentAccess/AgentAccess.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Crypto.h"
#include "VostrandCore/Foundation/URLComponents.h"

namespace pelmora {

namespace {

constexpr const char* loopbackHost = "127.0.0.1";
constexpr const char* invalidResponse = "Geen geldige lokale brokerrespons.";
constexpr const char* responseTooLarge = "Brokerrespons is te groot.";
constexpr const char* signatureMissing = "Brokerhandtekening ontbreekt of is ongeldig.";
constexpr const char* signatureWrong = "Brokerhandtekening klopt niet.";
// The explicit length of 20 keeps the trailing NUL: the 19 visible characters plus the separator
// byte. A view built from the literal alone would stop before the NUL.
constexpr std::string_view responseLabel{"pelmora-response-v1\0", 20};

// The loopback port named by a URL of the accepted form, or none.
std::optional<int> loopbackPort(std::string_view text) {
  const auto url = vostrand::URLComponents::parse(text);
  if (!url || url->scheme != "http" || url->host != loopbackHost || !url->port || *url->port < 1 ||
      *url->port > 65535 || !url->percentEncodedPath.empty() || url->user || url->password ||
      url->percentEncodedQuery || url->fragment) {
    return std::nullopt;
  }
  return url->port;
}

// Read from the environment on every use. An unset variable gives defaultPort; a set but
// unacceptable one is a usage error, never a silent fallback.
int basePort() {
  const char* configured = std::getenv("PELMORA_AGENT_BASE_URL");
  if (configured == nullptr) return AgentClient::defaultPort;
  const auto port = loopbackPort(configured);
  if (!port) throw ClientError(ClientError::usage);
  return *port;
}

std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Casts through unsigned char so that bytes above 127 pass through unchanged.
std::string lowercased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

void initialiseCurl() {
  static std::once_flag once;
  // If the lambda throws, call_once does not mark the flag as done, so the next call tries the
  // initialisation again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw PlatformError("libcurl kan niet starten.");
  });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks collect and decide while the response streams in.
struct Exchange {
  CURL* handle = nullptr;
  int expectedPort = 0;
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-cased names; repeats joined with ", "
  bool headersAccepted = false;
  const char* refusal = nullptr;  // our own reason to abort the transfer
  vostrand::Bytes body;
};

// Names must be passed in lower case, because that is how onHeader stores them.
std::optional<std::string> header(const Exchange& exchange, const char* name) {
  auto found = exchange.headers.find(name);
  if (found == exchange.headers.end()) return std::nullopt;
  return found->second;
}

// Origin, media type and declared length, judged once the header block is in.
bool acceptHeaders(Exchange& exchange) {
  char* effective = nullptr;
  // The URL curl actually used is checked against the expected port, with 80 taken when none is
  // given.
  if (curl_easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || effective == nullptr) {
    return false;
  }
  const auto url = vostrand::URLComponents::parse(effective);
  if (!url || url->scheme != "http" || url->host != loopbackHost || url->port.value_or(80) != exchange.expectedPort) {
    return false;
  }
  const auto contentType = header(exchange, "content-type");
  if (!contentType) return false;
  // Only the part before ';' counts, and the comparison is case-sensitive: "application/json;
  // charset=utf-8" passes, while "Application/JSON" fails.
  if (trimmed(std::string_view(*contentType).substr(0, contentType->find(';'))) != "application/json") return false;
  curl_off_t declared = -1;
  // An unknown length reads as -1 and passes; onBody then enforces the cap on the bytes that
  // actually arrive.
  if (curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK) return false;
  if (declared > static_cast<curl_off_t>(AgentClient::maximumResponseSize)) return false;
  return true;
}

// curl calls this once per header line, including the status line and the blank line that ends
// each block; returning anything but the line's length aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx may precede the final one).
    exchange.headers.clear();
    return line.size();
  }
  // The blank line ends a block. An interim 1xx block is skipped, and only the final status is
  // recorded and judged.
  if (trimmed(line).empty()) {
    long status = 0;
    curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return line.size();
    exchange.status = status;
    if (!acceptHeaders(exchange)) {
      exchange.refusal = invalidResponse;
      return 0;
    }
    exchange.headersAccepted = true;
    return line.size();
  }
  const auto colon = line.find(':');
  // Lines without a colon are ignored.
  if (colon == std::string_view::npos) return line.size();
  const std::string name = lowercased(line.substr(0, colon));
  const std::string value = trimmed(line.substr(colon + 1));
  auto [entry, inserted] = exchange.headers.emplace(name, value);
  // For example, "X: a" followed by "X: b" is stored as "a, b".
  if (!inserted) entry->second += ", " + value;
  return line.size();
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const size_t n = size * count;
  if (!exchange.headersAccepted) {
    exchange.refusal = invalidResponse;
    return 0;
  }
  // The check runs before the append, so the body never exceeds maximumResponseSize, even for one
  // byte.
  if (exchange.body.size() + n > AgentClient::maximumResponseSize) {
    exchange.refusal = responseTooLarge;
    return 0;
  }
  exchange.body.insert(exchange.body.end(), data, data + n);
  return n;
}

template <typename T>
void setOption(CURL* handle, CURLoption option, T value) {
  if (curl_easy_setopt(handle, option, value) != CURLE_OK) {
    // Every setopt failure reports the bad-argument text, not curl's actual return code.
    throw PlatformError(std::string("libcurl: ") + curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
  }
}

void verifySignature(const Exchange& exchange, const Profile& profile) {
  // The pin is loaded first, so an unpinned profile fails with serverNotPinned before any header
  // is looked at.
  const vostrand::Bytes pin = AgentClient::loadServerPin(profile);

  const auto keyText = header(exchange, "x-pelmora-key");
  const auto key = keyText ? vostrand::Base64::decode(*keyText) : std::nullopt;
  // The key sent by the server must equal the pin byte for byte; the signature is then checked
  // against the pinned key, never the sent one.
  if (!key || *key != pin) throw ClientError(ClientError::server, signatureMissing);
  const auto signatureText = header(exchange, "x-pelmora-signature");
  const auto signature = signatureText ? vostrand::Base64::decode(*signatureText) : std::nullopt;
  if (!signature) throw ClientError(ClientError::server, signatureMissing);
  const auto contentType = header(exchange, "content-type");
  if (!contentType) throw ClientError(ClientError::server, signatureMissing);
  const auto publicKey = vostrand::Ed25519PublicKey::fromRaw(pin);
  if (!publicKey) throw ClientError(ClientError::server, signatureMissing);

  // The signed message is the label, the decimal status, NUL, the stored (trimmed) Content-Type
  // value, NUL, then the body. For example, a 200 answer contributes "200".
  vostrand::Bytes message(responseLabel.begin(), responseLabel.end());
  const std::string status = std::to_string(exchange.status);
  message.insert(message.end(), status.begin(), status.end());
  message.push_back(0);
  message.insert(message.end(), contentType->begin(), contentType->end());
  message.push_back(0);
  message.insert(message.end(), exchange.body.begin(), exchange.body.end());
  if (!publicKey->verify(*signature, message)) throw ClientError(ClientError::server, signatureWrong);
}

// The wire code of an error answer, or "unknown" for anything else.
std::string errorCode(const vostrand::Bytes& body) {
  const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return "unknown";
  for (const auto& [key, value] : parsed.items()) {
    // Any member that is not a string makes the whole answer "unknown".
    if (!value.is_string()) return "unknown";
  }
  const auto found = parsed.find("error");
  if (found == parsed.end()) return "unknown";
  const std::string code = found->get<std::string>();
  // Only codes that BrokerError recognises are passed through, so arbitrary server text never
  // reaches the error message.
  return vostrand::BrokerError::fromCode(code) ? code : "unknown";
}

}  // namespace

std::string AgentClient::baseURL() { return "http://127.0.0.1:" + std::to_string(basePort()); }

// The call runs in this order: build and check the URL, run the transfer, report a callback
// refusal, then a curl failure, then a missing header block, then the signature, and only after
// that the status.
vostrand::Bytes AgentClient::call(std::string_view path, const std::optional<vostrand::Bytes>& body,
                                  const Profile& profile, bool verifyServer) {
  const std::string url = baseURL() + std::string(path);
  if (!vostrand::URLComponents::parse(url)) throw ClientError(ClientError::usage);

  initialiseCurl();
  // Declared before the handle, so that the handle goes first and never
  // outlives what it points to.
  Exchange exchange;
  // This reads the environment again; with an unchanged environment it matches the port in url.
  exchange.expectedPort = basePort();
  char errorText[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  // curl_slist_append returns the new head of the list and keeps the old nodes inside it.
  // Releasing before reset therefore avoids freeing nodes that now belong to extended, and on
  // failure the old list stays owned by headers.
  const auto addHeader = [&headers](const char* line) {
    curl_slist* extended = curl_slist_append(headers.get(), line);
    if (extended == nullptr) throw PlatformError("libcurl: out of memory");
    static_cast<void>(headers.release());
    headers.reset(extended);
  };

  // headers is also declared before the handle, so the list curl points to outlives it too.
  const std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw PlatformError("libcurl kan geen verzoek aanmaken.");
  CURL* curl = handle.get();
  exchange.handle = curl;

  setOption(curl, CURLOPT_URL, url.c_str());
  setOption(curl, CURLOPT_PROTOCOLS_STR, "http");
  setOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  setOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy together with "*" for NOPROXY means no proxy from the environment is used.
  setOption(curl, CURLOPT_PROXY, "");
  setOption(curl, CURLOPT_NOPROXY, "*");
  setOption(curl, CURLOPT_TIMEOUT, requestTimeoutSeconds);
  setOption(curl, CURLOPT_NOSIGNAL, 1L);
  // Together with a new handle for every call, this means no connection is carried over.
  setOption(curl, CURLOPT_FORBID_REUSE, 1L);
  setOption(curl, CURLOPT_ERRORBUFFER, errorText);
  setOption(curl, CURLOPT_HEADERFUNCTION, &onHeader);
  setOption(curl, CURLOPT_HEADERDATA, &exchange);
  setOption(curl, CURLOPT_WRITEFUNCTION, &onBody);
  setOption(curl, CURLOPT_WRITEDATA, &exchange);
  // The server accepts only "127.0.0.1:<port>"; curl would leave out a port of 80.
  addHeader(("Host: 127.0.0.1:" + std::to_string(exchange.expectedPort)).c_str());
  if (body) {
    addHeader("Content-Type: application/json");
    // The server reads the body at once; it never answers 100 Continue.
    addHeader("Expect:");
    setOption(curl, CURLOPT_POST, 1L);
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // curl does not copy POSTFIELDS; body is a reference held by the caller, so it outlives
    // curl_easy_perform.
    setOption(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body->data()));
  } else {
    setOption(curl, CURLOPT_HTTPGET, 1L);
  }
  setOption(curl, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode result = curl_easy_perform(curl);
  // This is checked before result, so the callback's own reason replaces curl's generic write
  // error.
  if (exchange.refusal != nullptr) throw ClientError(ClientError::server, exchange.refusal);
  if (result != CURLE_OK) {
    throw PlatformError(errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(result)));
  }
  if (!exchange.headersAccepted) throw ClientError(ClientError::server, invalidResponse);

  // The signature is verified before the status check, so error answers must also be signed before
  // their code is reported.
  if (verifyServer) verifySignature(exchange, profile);

  if (exchange.status < 200 || exchange.status > 299) {
    throw ClientError(ClientError::server,
                      "Broker " + std::to_string(exchange.status) + ": " + errorCode(exchange.body));
  }
  return std::move(exchange.body);
}

}  // namespace pelmora
