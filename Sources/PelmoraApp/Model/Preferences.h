#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace pelmora {

// The names under which the user's preferences are stored.
namespace PreferenceKey {
inline constexpr char language[] = "language";
inline constexpr char appearance[] = "appearance";
inline constexpr char codeSortMode[] = "code-sort-mode";
inline constexpr char accountOrder[] = "account-order-v1";
inline constexpr char keyLabels[] = "key-labels-v1";
inline constexpr char keyLabelAssignments[] = "key-label-assignments-v1";
inline constexpr char clipboardTimeout[] = "clipboard-timeout";
inline constexpr char verificationWindow[] = "verification-window";
inline constexpr char onboardingCompleted[] = "onboarding-completed-v1";
inline constexpr char cloudAutoBackup[] = "cloud-auto-backup";
inline constexpr char cloudBackupPending[] = "cloud-backup-pending-v1";
inline constexpr char updateAutomaticChecks[] = "update-automatic-checks";
inline constexpr char updateLastCheck[] = "update-last-check";
// No longer read; removed at every start.
inline constexpr char legacySecurityMode[] = "security-mode";
}  // namespace PreferenceKey

// The user's preferences: typed values in a JSON file that keeps each value's type
// (a number stays a number, data stays data), so that the reading rules can tell
// an integer from a text. Every write goes to the file at once, in one step (a
// new file takes the old one's place whole), and emits changed(key) and the key's
// own signal. Safe to read and write from any thread; signals are emitted on the
// writing thread.
//
// A file that is there but cannot be used (damaged, cut short, not readable) is
// never written over: it is moved aside first, to the first free name of
// "<file>.unreadable", "<file>.unreadable-2", "<file>.unreadable-3", … (a file kept
// aside earlier is never replaced), and the store starts empty. Where it cannot be
// moved, it stays as it is and nothing is written to the file in this run.
class Preferences final : public QObject {
  Q_OBJECT

 public:
  // What happened to a file that could not be used when the store was opened.
  struct ReadFailure {
    // The system's reason when the file could not be opened or read; empty when
    // it was read but holds no preferences (damaged or cut short).
    QString systemError;
    // Where the file now is; none when it could not be moved (keepAsideError says why).
    std::optional<QString> keptAs;
    QString keepAsideError;
  };

  // A store in the given file (created, with its folder, on the first write).
  explicit Preferences(const QString& filePath, QObject* parent = nullptr);
  ~Preferences() override;

  // The application's own store in the user's configuration folder.
  static QString defaultFilePath();
  // The process-wide store that the application and L10n read. Created on first use
  // at defaultFilePath() unless one was installed before.
  static Preferences& standard();
  // Makes `preferences` the process-wide store (nullptr: back to the default one).
  // The caller keeps ownership and keeps it alive while it is installed.
  static void installStandard(Preferences* preferences);

  QString filePath() const { return filePath_; }
  // None when the file was read or did not exist.
  const std::optional<ReadFailure>& readFailure() const { return readFailure_; }

  // Raw access. An absent value is an invalid QVariant.
  QVariant object(const QString& key) const;
  void setObject(const QString& key, const QVariant& value);
  void removeObject(const QString& key);

  // Readings of a stored value by kind.
  std::optional<QString> string(const QString& key) const;     // only a text
  std::int64_t integer(const QString& key) const;               // absent or not numeric: 0
  bool boolean(const QString& key) const;                       // absent or not a truth value: false
  std::optional<QByteArray> data(const QString& key) const;    // only data
  std::optional<QStringList> stringArray(const QString& key) const;  // only a list of texts

  // The preferences by name, with their defaults and reading rules.
  QString language() const;            // "system" when absent or not a text
  void setLanguage(const QString& value);
  QString appearance() const;          // "system" when absent or not a text
  void setAppearance(const QString& value);
  QString codeSortMode() const;        // "manual" when absent or not a text
  void setCodeSortMode(const QString& value);
  // The manual order: none when absent, not a list of texts, or empty.
  std::optional<QStringList> accountOrder() const;
  void setAccountOrder(const QStringList& ids);
  std::optional<QByteArray> keyLabels() const;
  void setKeyLabels(const QByteArray& json);
  std::optional<QByteArray> keyLabelAssignments() const;
  void setKeyLabelAssignments(const QByteArray& json);
  std::int64_t clipboardTimeout() const;  // integer reading: absent or not numeric is 0
  void setClipboardTimeout(std::int64_t seconds);
  // 0, 60, 300 or 900; anything else (absent, not an integer, another number) is 300.
  int verificationWindow() const;
  void setVerificationWindow(int seconds);
  bool onboardingCompleted() const;
  void setOnboardingCompleted(bool value);
  bool cloudAutoBackup() const;
  void setCloudAutoBackup(bool value);
  bool cloudBackupPending() const;
  void setCloudBackupPending(bool value);
  bool updateAutomaticChecks() const;  // true unless a truth value false is stored
  void setUpdateAutomaticChecks(bool value);
  double updateLastCheck() const;      // seconds since 1970; 0 when absent or not a number
  void setUpdateLastCheck(double secondsSince1970);

 signals:
  // A write to the file failed (the values stay in memory), once per run of
  // failures: the next failure after a successful write is reported again.
  void writeFailed(const QString& reason);
  void changed(const QString& key);
  void languageChanged();
  void appearanceChanged();
  void codeSortModeChanged();
  void accountOrderChanged();
  void keyLabelsChanged();
  void keyLabelAssignmentsChanged();
  void clipboardTimeoutChanged();
  void verificationWindowChanged();
  void onboardingCompletedChanged();
  void cloudAutoBackupChanged();
  void cloudBackupPendingChanged();
  void updateAutomaticChecksChanged();
  void updateLastCheckChanged();

 private:
  void load();
  // The system's reason when the file could not be replaced.
  std::optional<QString> writeFile() const;
  // Applies a change in memory and writes the file; the caller announces the key.
  void store(const QString& key, const QVariant* value);
  void announce(const QString& key);

  const QString filePath_;
  std::optional<ReadFailure> readFailure_;
  // False while an unreadable file that could not be moved aside is still there.
  bool writesToFile_ = true;

  mutable QMutex mutex_;
  QVariantMap values_;
  bool lastWriteFailed_ = false;
};

}  // namespace pelmora
