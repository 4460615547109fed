/*
 * Gathers the pages of one migration export. accept() checks each page against the first page's
 * batch size and ID, stores it by its batch index and selects all its accounts. complete() becomes
 * true once as many pages are held as the batch size says. reset() forgets pages, batch and
 * selection together so that a new export can start.
 */
#include "PelmoraApp/AccountEntry/MigrationCollection.h"

#include <algorithm>

#include "PelmoraApp/Model/L10n.h"

namespace pelmora {

using vostrand::OTPAccount;

std::optional<MigrationCollection::Refusal> MigrationCollection::accept(const vostrand::GoogleMigrationBatch& page) {
  // Checked before the duplicate test, so a page from another export is reported as such even if
  // its index was already read.
  if (batchSize_ && (page.batchSize() != *batchSize_ || !batchID_ || page.batchID() != *batchID_)) {
    return Refusal::otherExport;
  }
  if (pages_.count(page.batchIndex()) > 0) return Refusal::pageRead;
  batchSize_ = page.batchSize();
  batchID_ = page.batchID();
  pages_.emplace(page.batchIndex(), page);
  // Every account of an accepted page starts out selected.
  for (const OTPAccount& account : page.accounts()) selection_.insert(account.id);
  return std::nullopt;
}

void MigrationCollection::reset() {
  pages_.clear();
  batchSize_.reset();
  batchID_.reset();
  selection_.clear();
}

// With a batch size of 3, holding pages 0 and 2 is not complete, and a third distinct index makes
// it so. With no page accepted yet the result is false.
bool MigrationCollection::complete() const { return batchSize_ && pageCount() == *batchSize_; }

std::vector<OTPAccount> MigrationCollection::accounts() const {
  std::vector<OTPAccount> all;
  for (const auto& [index, page] : pages_) all.insert(all.end(), page.accounts().begin(), page.accounts().end());
  return all;
}

std::int64_t MigrationCollection::skippedTotal() const {
  std::int64_t total = 0;
  for (const auto& [index, page] : pages_) total += page.skippedCount();
  return total;
}

void MigrationCollection::setSelected(const vostrand::UUID& id, bool selected) {
  // Deselecting always erases, even an unknown id. Selecting only adds an id found on a held page,
  // so unknown ids are ignored.
  if (!selected) {
    selection_.erase(id);
    return;
  }
  for (const auto& [index, page] : pages_) {
    const auto& accounts = page.accounts();
    if (std::any_of(accounts.begin(), accounts.end(), [&](const OTPAccount& a) { return a.id == id; })) {
      selection_.insert(id);
      return;
    }
  }
}

std::vector<OTPAccount> MigrationCollection::selectedAccounts() const {
  std::vector<OTPAccount> chosen;
  for (const auto& [index, page] : pages_) {
    for (const OTPAccount& account : page.accounts()) {
      if (isSelected(account.id)) chosen.push_back(account);
    }
  }
  return chosen;
}

// Returns string-table keys rather than translated text.
const char* MigrationCollection::warning(Refusal refusal) {
  switch (refusal) {
    case Refusal::otherExport:
      return L10n::key("Deze QR hoort bij een andere export. Kies ‘Opnieuw beginnen’ voor een nieuwe reeks.");
    case Refusal::pageRead: return L10n::key("Deze QR is al gelezen. Scan de volgende QR uit de export.");
  }
  return "";
}

}  // namespace pelmora
