#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PelmoraApp/Updates/UpdateTransport.h"
#include "VostrandCore/Foundation/Bytes.h"
#include "VostrandCore/Update/UpdateInstallation.h"
#include "VostrandCore/Update/UpdateManifest.h"

namespace vostrand {
class Clock;
}

namespace pelmora {

class Preferences;
class Scheduler;
class ScheduledWork;

// The application's self-update service, on the main thread: it looks for a
// newer build on the update feed (at start and every hour once a day has
// passed since the last successful check, or when asked), downloads and
// verifies its archive into the Downloads folder, stages and validates it
// beside the installed bundle and hands over to pelmora-updater, which swaps
// the bundles once the application has quit.
//
// Nothing is thrown and nothing is shown in a dialog: every outcome is the
// observable state below. One flag, busy(), keeps a check, a download and an
// installation from overlapping; a request while one runs is ignored. The
// network, hashing and unpacking run on worker threads, so the window never
// waits for them; `done` callbacks run on the main thread once an operation
// has finished (also when it was ignored).
class UpdateManager final : public QObject {
  Q_OBJECT

 public:
  // Where the manifest is looked for when the bundle names no feed.
  static constexpr const char* builtInFeedURL = "https://updates.pelmora.org/downloads/pelmora/manifest.json";
  static constexpr std::size_t maximumManifestSize = 16384;
  static constexpr std::uint64_t maximumArchiveSize = 250'000'000;
  // A silent check is due this long after the last successful one.
  static constexpr double checkInterval = 86400;
  // The schedule looks whether a check is due this often.
  static constexpr double scheduleInterval = 3600;

  using Done = std::function<void()>;

  // What the manager works with; system() for the application, tests give their own.
  struct Environment {
    // The bundle the application runs from (its Info.plist gives the feed, the
    // update key, the version and the build; pelmora-updater is copied from
    // it); none when the program runs outside a bundle, which then neither
    // checks nor installs.
    std::optional<std::filesystem::path> bundle;
    // A PEM file of the certificate authorities the feed must chain to; none:
    // the system's trust store.
    std::optional<std::string> trustedCertificates;
    Preferences* preferences = nullptr;  // nullptr: Preferences::standard() at each use
    const vostrand::Clock* clock = nullptr;  // nullptr: the system clock
    Scheduler* scheduler = nullptr;  // nullptr: Qt timers
    // The running system's version; none counts as 0.0.0.
    std::function<std::optional<vostrand::UpdateManifest::SystemVersion>()> systemVersion;
    // Where downloaded archives go (made when missing).
    std::filesystem::path downloads;
    // Selects a downloaded archive in the file viewer.
    std::function<void(const std::filesystem::path&)> reveal;
    // Asks the application to quit once the updater runs.
    std::function<void()> terminate;
    // The process the updater waits for.
    std::int64_t processId = 0;
    std::chrono::milliseconds feedTimeout{std::chrono::seconds(15)};
    std::chrono::milliseconds downloadTimeout{std::chrono::seconds(60)};
    std::uint64_t archiveSizeLimit = maximumArchiveSize;
    // How the installed bundle's folder is tried for the swap that
    // pelmora-updater will make there.
    const vostrand::UpdateInstallation::FileOperations* files =
        &vostrand::UpdateInstallation::FileOperations::system();

    // The running program's bundle, the user's Downloads folder, the file
    // manager over D-Bus, QCoreApplication::quit() and this process.
    static Environment system();
  };

  // The one instance of the application, made with Environment::system() on first use.
  static UpdateManager& shared();

  explicit UpdateManager(Environment environment, QObject* parent = nullptr);
  ~UpdateManager() override;

  // ---- Observable state ----
  // The manifest's address: the bundle's "PMUpdateFeedURL" (as it is, even
  // empty), else the built-in address; empty outside a bundle.
  const QString& feedURL() const { return feedURL_; }
  bool automaticChecks() const { return automaticChecks_; }
  // The last verified manifest of a newer build this system can run.
  const std::optional<vostrand::UpdateManifest>& available() const { return available_; }
  // The last status text, already translated.
  const std::optional<QString>& status() const { return status_; }
  bool busy() const { return busy_; }
  // The verified archive in the Downloads folder; kept across checks while
  // they offer the update it was downloaded for.
  const std::optional<std::filesystem::path>& downloadedURL() const { return downloadedURL_; }

  // The running bundle's "CFBundleShortVersionString", or "–"; outside a
  // bundle the version this program was built as.
  const QString& version() const { return version_; }
  // The running bundle's "CFBundleVersion" as a decimal integer, or 0;
  // outside a bundle the build number this program was built with.
  std::int64_t build() const { return build_; }
  // What the settings overview shows for updates: the available-update text
  // while one is known, else the version and build.
  QString summary() const;

  // ---- Operations ----
  // Starts a silent check when one is due, and the hourly schedule once.
  void start();
  // Whether the schedule would check now: automatic checks on, a feed named,
  // and a day since the last successful check.
  bool isDue() const;
  // Fetches and verifies the manifest. A silent check reports only success.
  void check(bool silent, Done done = {});
  // Downloads the available update's archive and verifies its size and hash.
  void download(bool reveal, Done done = {});
  // Stages, verifies, unpacks and validates the downloaded archive beside the
  // installed bundle, starts pelmora-updater and asks the application to quit.
  void install(Done done = {});
  // Downloads when nothing is downloaded yet, then installs.
  void updateAndRestart(Done done = {});
  // The updates page's switch: stores the choice and, when on, starts.
  void setAutomaticChecks(bool on);

  // The text a failure shows: the error's own description (translated), or
  // the text of `fallbackKey` for an error without one.
  static QString describe(const std::exception_ptr& error, const char* fallbackKey);

 signals:
  void feedURLChanged();
  void automaticChecksChanged();
  void availableChanged();
  void statusChanged();
  void busyChanged();
  void downloadedURLChanged();
  // After any of the above.
  void changed();

 private:
  void finishCheck(bool silent, const std::exception_ptr& failure, const std::string& body);
  // The bundle's "PMUpdatePublicKey" decoded; none when absent or not Base64.
  std::optional<vostrand::Bytes> publicKey() const;
  vostrand::UpdateManifest::SystemVersion systemVersion() const;
  Preferences& preferences() const;

  void setAvailable(std::optional<vostrand::UpdateManifest> manifest);
  void setStatus(std::optional<QString> status);
  void setBusy(bool busy);
  // The archive and the manifest it was verified against, or none for both.
  void setDownloadedURL(std::optional<std::filesystem::path> url,
                        std::optional<vostrand::UpdateManifest> manifest = std::nullopt);

  Environment environment_;
  const vostrand::Clock& clock_;
  Scheduler& scheduler_;
  UpdateTransport transport_;
  std::shared_ptr<std::atomic<bool>> cancelled_;

  QString feedURL_;
  bool automaticChecks_ = true;
  std::optional<vostrand::UpdateManifest> available_;
  std::optional<QString> status_;
  bool busy_ = false;
  std::optional<std::filesystem::path> downloadedURL_;
  std::optional<vostrand::UpdateManifest> downloadedManifest_;
  QString version_;
  std::int64_t build_ = 0;
  std::shared_ptr<ScheduledWork> schedule_;
};

}  // namespace pelmora
