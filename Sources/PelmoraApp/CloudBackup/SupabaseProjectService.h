#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PelmoraApp/CloudBackup/SupabaseProject.h"
#include "PelmoraApp/CloudBackup/TaskCancellation.h"
#include "VostrandCore/Foundation/Bytes.h"

namespace pelmora {

// The small client of Supabase's management API with which the new-project
// page lists the user's organisations, creates a database project and waits
// until it can be used. The personal access token is an argument of every call
// and goes nowhere but into that call's "Authorization" header: it is never
// stored, logged or kept after the call.
//
// Every call blocks (run it through BackgroundWork) and throws
// SupabaseProjectError; the only other error is CancellationError, when the
// cancellation fires during a pause between status polls.
struct SupabaseProjectService {
  static constexpr const char* defaultBaseURL = "https://api.supabase.com/v1";
  // Longest answer body that is read.
  static constexpr std::size_t maximumResponseSize = 4 * 1024 * 1024;

  // HTTPS; plain HTTP only to the loopback address (tests' own servers).
  std::string baseURL = defaultBaseURL;
  // A request gives up when nothing moves for this long.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(20)};
  // The pause between two status polls.
  std::chrono::milliseconds pollInterval{std::chrono::seconds(5)};
  // Stops a transfer in progress (unavailable) or a pause (CancellationError).
  std::shared_ptr<const TaskCancellation> cancellation;

  // In the order in which the API lists them; an empty list is a valid answer.
  std::vector<SupabaseOrganization> organizations(std::string_view token) const;

  // Checks the input first (invalidInput, nothing sent): the trimmed name 1 to
  // 64 characters, a slug, a password of at least 12 characters (not trimmed),
  // the region "emea", "americas" or "apac".
  SupabaseProject createProject(std::string_view token, std::string_view organizationSlug, std::string_view name,
                                std::string_view password, std::string_view region) const;

  // Polls the project's status at once and then after each pause, at most 12
  // times, until it reports "ACTIVE_HEALTHY"; returns the project as that poll
  // reported it. projectNotReady after the last poll; the first failing poll
  // ends the wait with its error.
  SupabaseProject waitUntilReady(const SupabaseProject& project, std::string_view token) const;

 private:
  // GET, or POST with a JSON body; the answer body of a 2xx status.
  vostrand::Bytes request(std::string_view path, std::string_view token, const std::optional<std::string>& body) const;
};

}  // namespace pelmora
