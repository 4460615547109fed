#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "VostrandCore/Accounts/GoogleMigrationBatch.h"
#include "VostrandCore/Accounts/OTPAccount.h"
#include "VostrandCore/Foundation/UUID.h"

namespace pelmora {

// The pages of one authenticator export as the user scans them, in any order,
// and the accounts chosen for import. A page of another export (other batch id
// or size) or a page read before is refused until reset() starts a new
// collection. Nothing here is stored.
class MigrationCollection {
 public:
  enum class Refusal {
    otherExport,  // "Deze QR hoort bij een andere export. ..."
    pageRead,     // "Deze QR is al gelezen. ..."
  };

  // Adds the page and selects its accounts (a deselection made on an earlier
  // page stays), or says why it is refused and changes nothing.
  std::optional<Refusal> accept(const vostrand::GoogleMigrationBatch& page);
  // Forgets every page and the selection.
  void reset();

  bool empty() const { return pages_.empty(); }
  std::int64_t pageCount() const { return static_cast<std::int64_t>(pages_.size()); }
  std::optional<std::int64_t> batchSize() const { return batchSize_; }
  std::optional<std::int64_t> batchID() const { return batchID_; }
  // Every page present.
  bool complete() const;
  // The collected accounts, pages ascending by index, each page in its own order.
  std::vector<vostrand::OTPAccount> accounts() const;
  // Entries the pages left out (unsupported kinds).
  std::int64_t skippedTotal() const;

  const std::set<vostrand::UUID>& selection() const { return selection_; }
  bool isSelected(const vostrand::UUID& id) const { return selection_.count(id) > 0; }
  // Only ids of collected accounts can be selected.
  void setSelected(const vostrand::UUID& id, bool selected);
  // accounts() that are selected, in that order.
  std::vector<vostrand::OTPAccount> selectedAccounts() const;

  // The warning key of a refusal.
  static const char* warning(Refusal refusal);

 private:
  std::map<std::int64_t, vostrand::GoogleMigrationBatch> pages_;
  std::optional<std::int64_t> batchSize_;
  std::optional<std::int64_t> batchID_;
  std::set<vostrand::UUID> selection_;
};

}  // namespace pelmora
