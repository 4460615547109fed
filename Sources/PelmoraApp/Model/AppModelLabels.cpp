// Labels and which account carries which, kept in the preferences.
#include "PelmoraApp/Model/AppModel.h"

#include <QCollator>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "PelmoraApp/Model/AppModelSupport.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

using appmodel::collationLocale;
using appmodel::qs;
using appmodel::trimmedText;
using vostrand::OTPAccount;
using vostrand::UUID;

// Only swaps the list and signals the change; nothing reaches the preferences until persistLabels
// runs.
void AppModel::setLabels(std::vector<KeyLabel> labels) {
  labels_ = std::move(labels);
  emit labelsChanged();
}

void AppModel::setLabelAssignments(std::map<QString, UUID> assignments) {
  labelAssignments_ = std::move(assignments);
  emit labelAssignmentsChanged();
}

// Labels and assignments load independently, so a failure in one still lets the other load, and a
// failed part leaves the current state as it was.
void AppModel::loadLabels() {
  if (const auto data = preferences_.keyLabels()) {
    try {
      setLabels(KeyLabel::decodeList(*data));
    } catch (...) {
      // Unreadable labels: start without any, as if none were stored.
    }
  }
  // The stored assignments are a JSON object that maps account id text to label id text.
  if (const auto data = preferences_.keyLabelAssignments()) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
      std::map<QString, UUID> assignments;
      bool valid = true;
      const QJsonObject object = document.object();
      // All or nothing: the first value that is not a UUID string ends the loop, and the whole set
      // is discarded, valid pairs included.
      for (auto it = object.begin(); it != object.end() && valid; ++it) {
        const auto id = it.value().isString() ? UUID::parse(it.value().toString().toStdString()) : std::nullopt;
        if (!id) {
          valid = false;
        } else {
          assignments.emplace(it.key(), *id);
        }
      }
      if (valid) setLabelAssignments(std::move(assignments));
    }
  }
}

// Rewrites both labels and assignments in full each time, then requests a backup, so every label
// change can lead to an automatic one.
void AppModel::persistLabels() {
  preferences_.setKeyLabels(KeyLabel::encodeList(labels_));
  QJsonObject assignments;
  for (const auto& [accountID, labelID] : labelAssignments_) assignments.insert(accountID, qs(labelID.uuidString()));
  preferences_.setKeyLabelAssignments(QJsonDocument(assignments).toJson(QJsonDocument::Compact));
  requestBackup();
}

// An assignment whose label id is not in the list yields no label, as does an account without an
// assignment.
std::optional<KeyLabel> AppModel::label(const OTPAccount& account) const {
  const auto found = labelAssignments_.find(qs(account.id.uuidString()));
  if (found == labelAssignments_.end()) return std::nullopt;
  for (const auto& candidate : labels_) {
    if (candidate.id == found->second) return candidate;
  }
  return std::nullopt;
}

// An id that matches no existing label is ignored without a message; a null id removes the
// account's label.
void AppModel::setLabel(std::optional<UUID> labelID, const UUID& accountID) {
  if (labelID && std::none_of(labels_.begin(), labels_.end(), [&](const KeyLabel& l) { return l.id == *labelID; })) {
    return;
  }
  auto assignments = labelAssignments_;
  const QString key = qs(accountID.uuidString());
  if (labelID) {
    assignments[key] = *labelID;
  } else {
    assignments.erase(key);
  }
  setLabelAssignments(std::move(assignments));
  persistLabels();
}

// An absent id, or one matching no label, creates a new label with a fresh random id instead of
// failing.
bool AppModel::saveLabel(std::optional<UUID> id, const QString& name, const LabelColor& color) {
  const QString trimmed = trimmedText(name);
  if (trimmed.isEmpty()) {
    setErrorMessage(QString::fromUtf8(L10n::key("Geef het label een naam.")));
    return false;
  }
  // Passing the label's own id as the exception lets it keep its name or change only its letter
  // case.
  if (labelNameTaken(trimmed, id)) {
    setErrorMessage(QString::fromUtf8(L10n::key("Dit label bestaat al.")));
    return false;
  }
  auto labels = labels_;
  auto target = id ? std::find_if(labels.begin(), labels.end(), [&](const KeyLabel& l) { return l.id == *id; })
                   : labels.end();
  if (target != labels.end()) {
    target->name = trimmed;
    target->color = color;
  } else {
    labels.push_back(KeyLabel{UUID::random(), trimmed, color});
  }
  setLabels(std::move(labels));
  persistLabels();
  return true;
}

// Names compare case-insensitively under the collation locale, so "Work" and "work" clash; the
// backup merge matches labels by the same rule.
bool AppModel::labelNameTaken(const QString& name, std::optional<UUID> except) const {
  const QString trimmed = trimmedText(name);
  QCollator collator(collationLocale());
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return std::any_of(labels_.begin(), labels_.end(), [&](const KeyLabel& existing) {
    return !(except && existing.id == *except) && collator.compare(existing.name, trimmed) == 0;
  });
}

// Also drops every assignment to the label, so no account is left pointing at a removed label.
void AppModel::deleteLabel(const UUID& id) {
  auto labels = labels_;
  std::erase_if(labels, [&](const KeyLabel& l) { return l.id == id; });
  setLabels(std::move(labels));
  auto assignments = labelAssignments_;
  std::erase_if(assignments, [&](const auto& entry) { return entry.second == id; });
  setLabelAssignments(std::move(assignments));
  persistLabels();
}

}  // namespace pelmora
