/*
 * Holds each window's navigation and list state: the selected section, the search text, whether
 * the sort options show, the account editor request and the account pending deletion. Each of
 * these announces its changes through its own signal. The class is a QWidget so that descendants
 * can find it by walking their parent chain in of. filtered combines the model's search filtering
 * with the sort mode stored in Preferences. filteredChanged fires when accounts, labels, the sort
 * mode or the search change, and also when the time changes during a search that contains digits.
 */
#include "PelmoraApp/Shell/WindowState.h"

#include <QLocale>

#include <algorithm>

#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora {

using vostrand::OTPAccount;

QString sectionRawValue(Section section) {
  switch (section) {
    case Section::codes: return QStringLiteral("Codes");
    case Section::settings: return QStringLiteral("Instellingen");
    case Section::agent: return QStringLiteral("Agent");
  }
  return {};
}

// Any string other than these exact names, the empty one included, gives nullopt.
std::optional<Section> sectionFromRawValue(const QString& raw) {
  for (Section section : {Section::codes, Section::settings, Section::agent}) {
    if (sectionRawValue(section) == raw) return section;
  }
  return std::nullopt;
}

WindowState::WindowState(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  connect(&model_, &AppModel::accountsChanged, this, &WindowState::emitFilteredChanged);
  connect(&model_, &AppModel::accountsStateChanged, this, &WindowState::emitFilteredChanged);
  connect(&model_, &AppModel::labelsChanged, this, &WindowState::emitFilteredChanged);
  connect(&model_, &AppModel::labelAssignmentsChanged, this, &WindowState::emitFilteredChanged);
  connect(&model_, &AppModel::nowChanged, this, [this] {
    // Only a search for code digits depends on the time.
    if (std::any_of(search_.begin(), search_.end(), [](QChar c) { return c.isDigit(); })) emitFilteredChanged();
  });
  connect(&Preferences::standard(), &Preferences::codeSortModeChanged, this, [this] {
    emit sortModeChanged();
    emitFilteredChanged();
  });
}

WindowState* WindowState::of(QWidget* widget) {
  // Starts at the widget itself, so the nearest WindowState on the chain wins.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* state = qobject_cast<WindowState*>(w)) return state;
  }
  return nullptr;
}

void WindowState::showSection(Section target) {
  // Reselecting the current section emits nothing and leaves the sort options as they are.
  if (target == selection_) return;
  setShowingSortOptions(false);
  const Section from = selection_;
  // The move counts as forward when the target's enum value is greater than the source's.
  navigationForward_ = static_cast<int>(from) < static_cast<int>(target);
  selection_ = target;
  // Runs after selection_ holds the target, before listeners hear selectionChanged.
  sectionWillChange(from, target);
  emit selectionChanged();
}

void WindowState::sectionWillChange(Section, Section) {}

void WindowState::setSearch(const QString& text) {
  // Unchanged text emits nothing, so setting the same search again does not refilter.
  if (text == search_) return;
  search_ = text;
  emit searchChanged();
  emitFilteredChanged();
}

QString WindowState::sortModeRawValue() const { return Preferences::standard().codeSortMode(); }

AccountSortMode WindowState::sortMode() const { return AccountSortMode::fromPreference(sortModeRawValue()); }

// Emits nothing itself; sortModeChanged and filteredChanged follow from the constructor's
// connection to codeSortModeChanged.
void WindowState::setSortMode(AccountSortMode mode) {
  // Written also when unchanged: choosing the current mode stores it again.
  Preferences::standard().setCodeSortMode(mode.rawValue());
}

void WindowState::setShowingSortOptions(bool showing) {
  if (showing == showingSortOptions_) return;
  showingSortOptions_ = showing;
  emit showingSortOptionsChanged();
}

void WindowState::requestNewAccount() {
  showSection(Section::codes);
  // Opens the codes section with a default-constructed editor request.
  setEditor(EditorRequest{});
}

std::vector<OTPAccount> WindowState::filtered() const {
  const std::vector<OTPAccount> matching = model_.filteredAccounts(search_);
  // Sorting follows the locale of the interface language.
  const QLocale locale(AppLanguage::currentCode());
  return AccountSortMode::sorted(matching, sortMode(), locale,
                                 [this](const OTPAccount& account) -> std::optional<std::string> {
                                   // Accounts without a label get nullopt as their sort key.
                                   const auto label = model_.label(account);
                                   if (!label) return std::nullopt;
                                   return label->name.toStdString();
                                 });
}

void WindowState::emitFilteredChanged() { emit filteredChanged(); }

void WindowState::setEditor(std::optional<EditorRequest> request) {
  // Emits even when the request is unchanged.
  editor_ = std::move(request);
  emit editorChanged();
}

void WindowState::editAccount(const OTPAccount& account) {
  // Each call gets a fresh random identifier, even for the same account.
  setEditor(EditorRequest{vostrand::UUID::random(), account});
}

void WindowState::setDeleteCandidate(std::optional<OTPAccount> account) {
  // Emits on every call, also for an unchanged or empty candidate.
  deleteCandidate_ = std::move(account);
  emit deleteCandidateChanged();
}

}  // namespace pelmora
