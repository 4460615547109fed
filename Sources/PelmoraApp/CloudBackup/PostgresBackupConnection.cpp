#include "PelmoraApp/CloudBackup/PostgresBackupConnection.h"

#include <vector>

#include "PelmoraApp/CloudBackup/PostgresBackupError.h"
#include "VostrandCore/Foundation/URLComponents.h"
#include "VostrandCore/Foundation/Unicode.h"

namespace pelmora {

namespace {

[[noreturn]] void refuse() { throw PostgresBackupError(PostgresBackupError::invalidConnectionString); }

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

bool isLocalHost(std::string_view host) {
  const std::string lowered = asciiLowercased(host);
  return lowered == "localhost" || lowered == "127.0.0.1" || lowered == "::1";
}

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// libpq reads a host with a comma as several hosts, and one that begins with
// "/" or "@" as the directory or abstract name of a Unix socket, where no TLS
// applies. Control characters and spaces belong to no host name.
bool isPlainHost(std::string_view host) {
  if (host.starts_with('/') || host.starts_with('@')) return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || c == ',') return false;
  }
  return true;
}

}  // namespace

PostgresBackupConnection::PostgresBackupConnection(std::string_view text) {
  const std::string trimmed = vostrand::Unicode::trimmed(text);
  const auto url = vostrand::URLComponents::parse(trimmed);
  if (!url || !url->scheme) refuse();

  const std::string scheme = asciiLowercased(*url->scheme);
  if (scheme != "postgres" && scheme != "postgresql") refuse();
  if (!url->host || url->host->empty() || !isPlainHost(*url->host)) refuse();
  if (!url->user || url->user->empty()) refuse();

  std::vector<std::string> segments;
  const std::string path = url->path();
  for (std::size_t start = 0; start <= path.size();) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (segments.empty()) refuse();
  if (url->fragment) refuse();

  const int port = url->port.value_or(5432);
  if (port < 1 || port > 65535) refuse();

  bool plaintextRequested = false;
  std::optional<std::string> rootCertificate;
  bool rootCertificateSeen = false;
  for (const auto& item : url->queryItems().value_or(std::vector<vostrand::URLComponents::QueryItem>{})) {
    const std::string name = asciiLowercased(item.name);
    if (name == "sslmode" && item.value && asciiLowercased(*item.value) == "disable") plaintextRequested = true;
    if (name == "sslrootcert" && !rootCertificateSeen) {
      rootCertificateSeen = true;
      if (item.value && !item.value->empty()) {
        if (!item.value->starts_with('/')) refuse();
        rootCertificate = *item.value;
      }
    }
  }

  const bool local = isLocalHost(*url->host);
  const std::string password = url->password.value_or("");
  if (password.empty() && !local) refuse();
  if (plaintextRequested && !local) refuse();

  // The database client takes C strings: a NUL would silently cut a field short.
  if (hasNul(*url->host) || hasNul(*url->user) || hasNul(password) || hasNul(segments.front()) ||
      (rootCertificate && hasNul(*rootCertificate))) {
    refuse();
  }

  host = *url->host;
  this->port = port;
  username = *url->user;
  this->password = password;
  database = segments.front();
  allowsLocalPlaintext = plaintextRequested && local;
  caCertificatePath = rootCertificate;
}

}  // namespace pelmora
