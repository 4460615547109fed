#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

// An organisation of the user's Supabase account, as the management API lists it.
struct SupabaseOrganization {
  std::string id;
  std::string slug;
  std::string name;

  // Requires the three strings; other keys are ignored. Throws
  // SupabaseProjectError(invalidResponse).
  static SupabaseOrganization fromJSON(const nlohmann::json& object);

  bool operator==(const SupabaseOrganization&) const = default;
};

// A database project as the management API reports it.
struct SupabaseProject {
  struct Database {
    std::optional<std::string> host;
    bool operator==(const Database&) const = default;
  };

  // The project reference: a plain lower-case alphanumeric name, since it goes
  // into request paths, links and the database host name.
  std::string ref;
  std::string name;
  // "ACTIVE_HEALTHY" once the project can be used.
  std::string status;
  std::optional<Database> database;

  // Every database host of the provider ends with this.
  static constexpr std::string_view databaseDomainSuffix = ".supabase.co";

  static bool isValidReference(std::string_view ref);

  // Requires "ref", "name" and "status" as strings and a valid reference;
  // "database" and its "host" may be absent or null. Other keys are ignored.
  // Throws SupabaseProjectError(invalidResponse).
  static SupabaseProject fromJSON(const nlohmann::json& object);

  // The connection string of the project's database for its "postgres" user:
  // postgresql://postgres:<password>@<host>:5432/postgres?sslmode=require, the
  // host being the reported one or "db.<ref>.supabase.co". Throws
  // SupabaseProjectError(invalidResponse) for a host that is not a plain host
  // name under the provider's domain.
  std::string postgresURL(std::string_view password) const;

  bool operator==(const SupabaseProject&) const = default;
};

}  // namespace pelmora
