// The accounts in the vault and the order the user sees them in: reading,
// moving, searching, importing, saving, deleting and agent access.
#include "PelmoraApp/Model/AppModel.h"

#include <QCollator>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include <unicode/uchar.h>

#include "PelmoraApp/Model/AppModelSupport.h"
#include "PelmoraApp/Model/KeyringMonitor.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "VostrandCore/Accounts/TOTP.h"
#include "VostrandCore/Broker/AgentBroker.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora {

using appmodel::collationLocale;
using appmodel::describeFailure;
using appmodel::qs;
using appmodel::trimmedText;
using vostrand::OTPAccount;
using vostrand::UUID;

namespace {

// Labels as a file browser orders names: case-insensitive, digit runs by value.
QCollator labelCollator() {
  // Numeric mode makes "Key 2" sort before "Key 10", because it compares 2 with 10 as numbers;
  // plain text order would put "Key 10" first, since '1' < '2'.
  QCollator collator(collationLocale());
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

// Compares issuer, name, secret, algorithm, digits and period only, so id and agentAccess play no
// part; save() uses this to choose between an update in place and a replacement under a new id.
bool sameIdentity(const OTPAccount& a, const OTPAccount& b) {
  return a.issuer == b.issuer && a.name == b.name && a.secret == b.secret && a.algorithm == b.algorithm &&
         a.digits == b.digits && a.period == b.period;
}

}  // namespace

// Replaces the shown list in one step and signals once; callers hand over a list that is already
// in display order.
void AppModel::setAccounts(std::vector<OTPAccount> accounts) {
  accounts_ = std::move(accounts);
  emit accountsChanged();
}

bool AppModel::containsIgnoringCase(const QString& text, const QString& query) const {
  return text.contains(query, Qt::CaseInsensitive);
}

// State and problem text change together under a single signal, so a listener never sees a new
// state next to the old problem text.
void AppModel::setAccountsState(AccountsState state, QString problem) {
  accountsState_ = state;
  accountsProblem_ = std::move(problem);
  emit accountsStateChanged();
}

void AppModel::refresh() { readAccounts(ReadReport::everything); }

// Returns true only when the vault was read and its accounts are shown. On failure it keeps the
// exception, tells a locked keychain (status "interaction not allowed") apart from any other
// failure, and publishes that state with a description.
bool AppModel::readAccounts(ReadReport report) {
  std::vector<OTPAccount> stored;
  try {
    stored = vault_.accounts();
  } catch (...) {
    accountsFailure_ = std::current_exception();
    bool locked = false;
    try {
      // Rethrowing inside a nested try lets the exception's type be tested, while the stored
      // exception_ptr stays available for describeFailure and reportFailure.
      throw;
    } catch (const vostrand::KeychainError& error) {
      locked = error.kind() == vostrand::KeychainError::status &&
               error.code() == vostrand::KeychainStatus::interactionNotAllowed;
    } catch (...) {
    }
    setAccountsState(locked ? AccountsState::locked : AccountsState::unreadable, describeFailure(accountsFailure_));
    // "everything" reports every failure, and "allButLocked" stays quiet about a locked keychain
    // only; any other report value reports nothing.
    if (report == ReadReport::everything || (report == ReadReport::allButLocked && !locked)) {
      reportFailure(accountsFailure_);
    }
    return false;
  }
  accountsFailure_ = nullptr;
  showInDisplayOrder(std::move(stored));
  // The check skips a redundant state signal on every successful refresh while the state is
  // already loaded.
  if (accountsState_ != AccountsState::loaded) setAccountsState(AccountsState::loaded, QString());
  // exchange clears the flag in the same step, so agents that waited for the keyring are started
  // once, on the first successful read after that.
  if (std::exchange(agentsWaitForKeyring_, false)) startAgents();
  return true;
}

// A loaded list is taken as readable without touching the vault; otherwise one fresh read is
// tried, and its failure is reported.
bool AppModel::accountsReadable() {
  return accountsState_ == AccountsState::loaded || readAccounts(ReadReport::everything);
}

void AppModel::unlockKeyring() { keyring_.requestUnlock(); }

// The user's saved order comes first, then the label collator; accounts missing from the saved
// order come after all ordered ones.
void AppModel::showInDisplayOrder(std::vector<OTPAccount> stored) {
  const QCollator collator = labelCollator();

  struct Entry {
    OTPAccount account;
    QString label;
    std::int64_t place;
  };
  std::vector<Entry> entries;
  entries.reserve(stored.size());
  std::unordered_map<std::string, std::int64_t> positions;
  if (const auto order = preferences_.accountOrder()) {
    // emplace keeps the first index when an id appears twice in the saved order.
    for (qsizetype i = 0; i < order->size(); ++i) positions.emplace(order->at(i).toStdString(), i);
  }
  for (auto& account : stored) {
    const auto found = positions.find(account.id.uuidString());
    // Example: with a saved order [B, A] and an unlisted C, the places are B 0, A 1 and C max, so
    // C follows both and is sorted by label among the other unlisted accounts.
    const std::int64_t place = found != positions.end() ? found->second : std::numeric_limits<std::int64_t>::max();
    entries.push_back(Entry{account, qs(account.label()), place});
  }
  // stable_sort leaves accounts with equal place and equal labels in the order the vault returned
  // them.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.place != b.place) return a.place < b.place;
    return collator.compare(a.label, b.label) < 0;
  });
  std::vector<OTPAccount> sorted;
  sorted.reserve(entries.size());
  for (auto& entry : entries) sorted.push_back(std::move(entry.account));
  setAccounts(std::move(sorted));
}

// Puts the moved account at the index the target held, then saves the whole list as the order.
// Example: in [A, B, C, D], moving A onto C erases A to give [B, C, D], and inserting at 2 gives
// [B, C, A, D]; a backward move of D onto B gives [A, D, B, C].
void AppModel::moveAccount(const UUID& movedID, const UUID& targetID) {
  auto position = [&](const UUID& id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
      if (accounts_[i].id == id) return i;
    }
    return std::nullopt;
  };
  // The order is written from the list: one that is not the vault's would
  // drop every account it lacks from the user's order.
  if (accountsState_ != AccountsState::loaded) return;
  const auto from = position(movedID);
  if (!from) return;
  const auto to = position(targetID);
  if (!to || *from == *to) return;
  // Working on a copy lets the new order replace the list in a single setAccounts call.
  std::vector<OTPAccount> reordered = accounts_;
  OTPAccount moved = reordered[*from];
  reordered.erase(reordered.begin() + static_cast<std::ptrdiff_t>(*from));
  reordered.insert(reordered.begin() + static_cast<std::ptrdiff_t>(*to), std::move(moved));
  setAccounts(std::move(reordered));
  // Every id is saved, not just the moved one, so accounts that were placed by label until now get
  // fixed places as well.
  QStringList ids;
  for (const auto& account : accounts_) ids.append(qs(account.id.uuidString()));
  preferences_.setAccountOrder(ids);
  requestBackup();
}

// Moves by a relative step, such as -1 for up or +1 for down. An unknown id, or a step past either
// end, does nothing; otherwise the id-based overload does the checks and the saving.
void AppModel::moveAccount(const UUID& id, int offset) {
  for (std::size_t i = 0; i < accounts_.size(); ++i) {
    if (accounts_[i].id != id) continue;
    // Signed arithmetic lets 0 + (-1) become -1 and be rejected, where unsigned arithmetic would
    // wrap.
    const std::int64_t target = static_cast<std::int64_t>(i) + offset;
    if (target < 0 || target >= static_cast<std::int64_t>(accounts_.size())) return;
    const UUID targetID = accounts_[static_cast<std::size_t>(target)].id;
    moveAccount(id, targetID);
    return;
  }
}

// Keeps an account when the trimmed query occurs in its label, in the name of its assigned label,
// or (for numeric characters only) in its current code. An empty query returns every account.
std::vector<OTPAccount> AppModel::filteredAccounts(const QString& search) const {
  const QString query = trimmedText(search);
  if (query.isEmpty()) return accounts_;
  // The numeric characters, whole and in order: those whose first code point has a
  // numeric type ("五" and "𝟠" count, so a query holding them matches no code).
  QString digits;
  // Walking by grapheme keeps a digit together with any combining marks that follow it.
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, query);
  for (qsizetype start = 0, end = 0; (end = characters.toNextBoundary()) > start; start = end) {
    const QString character = query.mid(start, end - start);
    // The loop only yields graphemes with end > start, so the UCS-4 form is not empty and front()
    // exists.
    const auto first = static_cast<UChar32>(character.toUcs4().front());
    if (u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE) digits.append(character);
  }
  // Example: the query "12 34" gives the digit text "1234", so an account whose current code is
  // "912345" matches; the space is dropped, not required.
  const std::string digitText = digits.toStdString();
  std::vector<OTPAccount> kept;
  for (const auto& account : accounts_) {
    if (containsIgnoringCase(qs(account.label()), query)) {
      kept.push_back(account);
      continue;
    }
    if (const auto assigned = label(account); assigned && containsIgnoringCase(assigned->name, query)) {
      kept.push_back(account);
      continue;
    }
    if (!digitText.empty()) {
      try {
        // The code is computed for now_, the time the model holds, and the numeric characters must
        // occur in it as one unbroken run.
        if (vostrand::TOTP::code(account, now_).find(digitText) != std::string::npos) kept.push_back(account);
      } catch (...) {
        // An account without a computable code simply does not match by code.
      }
    }
  }
  return kept;
}

// The vault's addMissing decides which candidates are new. The result is how many were added, or
// nullopt when the vault failed, in which case nothing is labelled or refreshed.
std::optional<std::int64_t> AppModel::importAccounts(const std::vector<OTPAccount>& candidates,
                                                     std::optional<UUID> labelID) {
  std::vector<OTPAccount> added;
  try {
    added = vault_.addMissing(candidates);
  } catch (...) {
    reportFailure(std::current_exception());
    return std::nullopt;
  }
  if (labelID) {
    // Only newly added accounts receive the label; candidates that were already present keep their
    // current one.
    for (const auto& account : added) setLabel(labelID, account.id);
  }
  // The list is refreshed even when nothing was added; a backup and the notice follow only when
  // the count is above zero.
  refresh();
  const auto count = static_cast<std::int64_t>(added.size());
  if (count > 0) {
    requestBackup();
    showNotice(L10n::tr("accounts.imported.count", static_cast<long long>(count)));
  }
  return count;
}

// Returns the account's id after saving (a fresh one after an identity change), or nullopt when
// the vault is unreadable or the write fails.
std::optional<UUID> AppModel::save(const OTPAccount& account, bool editing) {
  // An identity change rewrites the order from the list, and the list shown
  // afterwards must be the vault's: both need a vault that can be read.
  if (!accountsReadable()) return std::nullopt;
  OTPAccount copy = account;
  // The caller's agentAccess is never taken: an added account starts without it, and an edit
  // either keeps the stored value or, under a new id, stays without it.
  copy.agentAccess = false;
  UUID resultID = account.id;
  const char* noticeKey = nullptr;
  try {
    if (!editing) {
      vault_.add(copy);
      noticeKey = L10n::key("Account toegevoegd");
    } else {
      const auto stored = vault_.account(account.id);
      // Throwing here sends a vanished account through the same failure report as a vault error.
      if (!stored) throw vostrand::VaultError(vostrand::VaultError::accountNotFound);
      if (sameIdentity(*stored, account)) {
        copy.agentAccess = stored->agentAccess;
        vault_.update(copy);
        noticeKey = L10n::key("Account bijgewerkt");
      } else {
        // A changed identity gets a fresh random id, so it starts without agent access; the notice
        // asks for it to be set again.
        copy.id = UUID::random();
        vault_.replaceIdentity(stored->id, copy);
        // The new id takes the old one's place in the manual order.
        QStringList order;
        if (const auto existing = preferences_.accountOrder()) {
          order = *existing;
        } else {
          // Without a saved order, the current list (loaded by the readable check above) becomes
          // the order, so the replaced account keeps its position instead of falling back to label
          // sorting.
          for (const auto& listed : accounts_) order.append(qs(listed.id.uuidString()));
        }
        const QString oldText = qs(stored->id.uuidString());
        const QString newText = qs(copy.id.uuidString());
        for (QString& element : order) {
          if (element == oldText) element = newText;
        }
        preferences_.setAccountOrder(order);
        // The old id's label assignment is cleared and is not carried over to the new id.
        setLabel(std::nullopt, stored->id);
        noticeKey = L10n::key("Account bijgewerkt · agentrechten opnieuw instellen");
        resultID = copy.id;
      }
    }
  } catch (...) {
    reportFailure(std::current_exception());
    return std::nullopt;
  }
  refresh();
  requestBackup();
  showNotice(QString::fromUtf8(noticeKey));
  return resultID;
}

void AppModel::deleteAccount(const OTPAccount& account) {
  // Only the id is captured, so the deferred work does not depend on the caller's account object
  // staying alive.
  const QString reason = L10n::tr("account.delete.reason", account.label());
  const UUID id = account.id;
  authorizeSensitive(reason, [this, id] {
    try {
      vault_.deleteAccount(id);
    } catch (...) {
      reportFailure(std::current_exception());
      return;
    }
    // The label assignment goes only after the vault deletion succeeded; a failed delete leaves
    // both in place.
    setLabel(std::nullopt, id);
    refresh();
    requestBackup();
    showNotice(L10n::key("Account verwijderd"));
  });
}

void AppModel::setAgentAccess(bool enabled, const OTPAccount& account) {
  const QString reason = L10n::tr("agent-access.change.for", account.label());
  const UUID id = account.id;
  authorizeSensitive(reason, [this, enabled, id] {
    try {
      if (!broker_) throw vostrand::BrokerError(vostrand::BrokerError::internalError);
      auto stored = vault_.account(id);
      if (!stored) throw vostrand::VaultError(vostrand::VaultError::accountNotFound);
      // Grants are cleared only when the setting really flips, so confirming the current value
      // keeps the existing grants.
      if (stored->agentAccess != enabled) broker_->clearGrants(id);
      stored->agentAccess = enabled;
      vault_.update(*stored);
    } catch (...) {
      reportFailure(std::current_exception());
      return;
    }
    refresh();
    showNotice(enabled ? L10n::key("Agent-toegang ingeschakeld") : L10n::key("Agent-toegang uitgeschakeld"));
  });
}

}  // namespace pelmora
