/*
 * Parses the management API's organisation and project objects into plain structs and builds a
 * project's Postgres connection string. Every failed check throws
 * SupabaseProjectError(invalidResponse) through invalid(), so a caller gets either a fully checked
 * value or that one error. The project reference is checked when it is parsed and again when the
 * URL is built, because both the default host and the URL are assembled from it.
 */
#include "PelmoraApp/CloudBackup/SupabaseProject.h"

#include <nlohmann/json.hpp>

#include "PelmoraApp/CloudBackup/SupabaseProjectError.h"

namespace pelmora {

namespace {

[[noreturn]] void invalid() { throw SupabaseProjectError(SupabaseProjectError::invalidResponse); }

// Throws when the key is missing or holds anything but a string, null and numbers included; an
// empty string passes.
std::string requiredString(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) invalid();
  return found->get<std::string>();
}

// ASCII only and lower case, so 'A' or any non-ASCII byte fails.
bool isLowerAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Labels of letters, digits and hyphens between single dots: nothing that a
// URL would read as user information, a port, a path or a query.
bool isPlainHostName(std::string_view host) {
  // Rejects an empty name, a leading or trailing dot and empty labels: 'db.abc.supabase.co'
  // passes, while 'db..supabase.co' or 'h:5432' fail.
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : host) {
    if (!isLowerAlphanumeric(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// The password as the user-information part of a URL carries it: unreserved
// characters and sub-delimiters stay, every other byte becomes %XX.
std::string percentEncodedPassword(std::string_view password) {
  // Example: 'p@ss w' becomes 'p%40ss%20w', since '@' is byte 0x40 and the space is 0x20; a UTF-8
  // byte such as 0xC3 becomes '%C3'.
  static constexpr std::string_view kept = "-._~!$&'()*+,;=";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : password) {
    // Cast first, so a byte above 0x7F gives hex digit indexes from 0 to 15 rather than a negative
    // value.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

SupabaseOrganization SupabaseOrganization::fromJSON(const nlohmann::json& object) {
  if (!object.is_object()) invalid();
  return SupabaseOrganization{requiredString(object, "id"), requiredString(object, "slug"),
                              requiredString(object, "name")};
}

bool SupabaseProject::isValidReference(std::string_view ref) {
  if (ref.empty()) return false;
  for (char c : ref) {
    if (!isLowerAlphanumeric(c)) return false;
  }
  return true;
}

SupabaseProject SupabaseProject::fromJSON(const nlohmann::json& object) {
  if (!object.is_object()) invalid();
  SupabaseProject project;
  project.ref = requiredString(object, "ref");
  project.name = requiredString(object, "name");
  project.status = requiredString(object, "status");
  if (!isValidReference(project.ref)) invalid();
  // A "database" key that is present but null counts as absent; any other value that is not an
  // object throws.
  if (const auto database = object.find("database"); database != object.end() && !database->is_null()) {
    if (!database->is_object()) invalid();
    Database value;
    if (const auto host = database->find("host"); host != database->end() && !host->is_null()) {
      if (!host->is_string()) invalid();
      value.host = host->get<std::string>();
    }
    // An object without "host" still sets database, with its host left empty.
    project.database = value;
  }
  return project;
}

std::string SupabaseProject::postgresURL(std::string_view password) const {
  if (!isValidReference(ref)) invalid();
  // With no reported host and ref 'abc', the host is 'db.abc.supabase.co'.
  const std::string host = database && database->host ? *database->host
                                                      : "db." + ref + std::string(databaseDomainSuffix);
  // The suffix keeps its leading dot, so 'xsupabase.co' fails the ends_with test; the size test
  // rejects a host that is the suffix alone.
  if (!host.ends_with(databaseDomainSuffix) || host.size() == databaseDomainSuffix.size() || !isPlainHostName(host)) {
    invalid();
  }
  return "postgresql://postgres:" + percentEncodedPassword(password) + "@" + host + ":5432/postgres?sslmode=require";
}

}  // namespace pelmora
