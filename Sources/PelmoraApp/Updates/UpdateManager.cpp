/*
 * Checks a signed update feed, downloads the archive it offers and stages it for a separate
 * updater, reporting through the available manifest, a status text, a busy flag and the downloaded
 * file. check fetches the manifest in the background and finishCheck verifies it against the
 * bundle's public key; download streams the archive into the downloads folder; install verifies
 * again, unpacks a copy beside the installed bundle, starts the updater and asks the application
 * to quit. The busy flag keeps these steps apart: while one runs, the others return at once but
 * still call their completion. Background results come back through guarded pointers and are
 * dropped once the manager is gone.
 */
#include "PelmoraApp/Updates/UpdateManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QPointer>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "PelmoraApp/Model/BackgroundWork.h"
#include "PelmoraApp/Model/L10n.h"
#include "PelmoraApp/Model/Preferences.h"
#include "PelmoraApp/Model/Scheduler.h"
#include "PelmoraApp/Updates/RunningBundle.h"
#include "VostrandCore/Foundation/Base64.h"
#include "VostrandCore/Foundation/Clock.h"
#include "VostrandCore/Foundation/DecodingError.h"
#include "VostrandCore/Foundation/UUID.h"
#include "VostrandCore/Update/BundleInfo.h"
#include "VostrandCore/Update/DetachedProcess.h"
#include "VostrandCore/Update/UpdateArchive.h"
#include "VostrandCore/Update/UpdateError.h"
#include "VostrandCore/Update/UpdateInstallation.h"
#include "VostrandCore/Update/UpdateInstallationError.h"

namespace pelmora {

namespace fs = std::filesystem;
using vostrand::UpdateError;
using vostrand::UpdateInstallationError;
using vostrand::UpdateManifest;

namespace {

// Completion callbacks are optional; an empty one is skipped.
void call(const UpdateManager::Done& done) {
  if (done) done();
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// "CFBundleVersion" as a whole-text decimal integer with an optional sign; 0 otherwise.
std::int64_t buildNumber(const std::optional<std::string>& text) {
  // Examples: "+42" gives 42, "-7" gives -7, "1.2", "" and a value beyond 64 bits give 0. The sign
  // is checked apart and put back because from_chars accepts a leading minus but not a plus.
  if (!text || text->empty()) return 0;
  std::string_view digits(*text);
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return 0;
  return value;
}

QString errnoText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// A file of ours that goes again unless it is kept.
struct TemporaryFile {
  std::string path;
  int fd = -1;
  bool kept = false;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!kept && !path.empty()) ::unlink(path.c_str());
  }
};

// Renames without replacing anything at `to`.
void moveWithoutReplacing(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the kernel fail with EEXIST rather than overwrite; EINVAL or ENOSYS
  // mean the flag is unsupported, and only then does the code fall back to checking for the target
  // itself.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) {
    throw fs::filesystem_error("cannot move", from, to, std::error_code(error, std::generic_category()));
  }
  std::error_code exists;
  // symlink_status counts a dangling symbolic link at the target as existing, where a plain status
  // would not.
  if (fs::exists(fs::symlink_status(to, exists))) {
    throw fs::filesystem_error("cannot move", from, to, std::make_error_code(std::errc::file_exists));
  }
  fs::rename(from, to);
}

// Holds copies of everything runDownload needs, so the background task reads no state of the
// manager.
struct DownloadJob {
  UpdateTransport transport;
  std::string url;
  std::chrono::milliseconds timeout;
  std::uint64_t sizeLimit;
  fs::path folder;
  std::string fileName;
  std::string sha256;
};

// Streams the archive into a hidden file in the Downloads folder (so that the
// final move is a rename) and gives it its name once its size and hash are
// right; a refused or broken download leaves nothing behind.
fs::path runDownload(const DownloadJob& job) {
  fs::create_directories(job.folder);
  TemporaryFile file;
  // mkostemp replaces the six X characters to make a unique name; O_CLOEXEC keeps the descriptor
  // out of programs started later.
  file.path = (job.folder / ".Pelmora-download-XXXXXX").string();
  file.fd = ::mkostemp(file.path.data(), O_CLOEXEC);
  if (file.fd < 0) {
    const int error = errno;
    // Cleared so the destructor does not unlink a file this call never created.
    file.path.clear();
    throw fs::filesystem_error("cannot create a file", job.folder, std::error_code(error, std::generic_category()));
  }

  std::uint64_t written = 0;
  int writeError = 0;
  const auto response = job.transport.get(job.url, job.timeout, [&](const char* data, std::size_t size) {
    // Returning false stops the transfer; the limit is checked before writing. Example: limit 100
    // MB, 99.9 MB written, a 200 KB chunk is refused and nothing of it is written.
    if (written + size > job.sizeLimit) return false;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(file.fd, data + done, size - done);
      // An interrupted write is retried and a short one continues with the rest; a write of zero
      // bytes counts as EIO so the loop cannot spin.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeError = n < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    written += size;
    return true;
  });
  // A local write failure is reported before the response, since it is what cut the transfer
  // short.
  if (writeError != 0) {
    throw fs::filesystem_error("cannot write", file.path, std::error_code(writeError, std::generic_category()));
  }
  // The final URL is the one after any redirects, so a redirect to a URL that is not accepted
  // fails the download.
  if (response.bodyRefused || response.status != 200 || !acceptsUpdateURL(response.finalURL)) {
    throw UpdateError(UpdateError::downloadFailed);
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    throw fs::filesystem_error("cannot read attributes", file.path, std::error_code(errno, std::generic_category()));
  }
  // The size comes from the file itself: an empty file or one above the limit is refused.
  if (info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > job.sizeLimit) {
    throw UpdateError(UpdateError::downloadFailed);
  }
  ::close(file.fd);
  file.fd = -1;

  // The archive gets its visible name only after its hash matches the manifest's.
  if (vostrand::UpdateArchive::sha256(file.path) != job.sha256) throw UpdateError(UpdateError::checksumMismatch);
  // The name carries version, build and eight characters of a random UUID, so repeated downloads
  // of one build differ; the move still refuses an existing name.
  const fs::path destination = job.folder / job.fileName;
  moveWithoutReplacing(file.path, destination);
  // Set only after the rename succeeds; a failed move leaves kept false and the hidden file is
  // removed.
  file.kept = true;
  return destination;
}

struct StagingJob {
  fs::path archive;
  fs::path staging;
  fs::path installed;
  std::string sha256;
  std::int64_t build;
  const vostrand::UpdateInstallation::FileOperations* files;
};

// Everything of an installation that reads or writes much: the archive is
// hashed again where it will be unpacked, so that what is unpacked is what
// the manifest signed.
void runStaging(const StagingJob& job) {
  // pelmora-updater swaps the bundles in one step and refuses a folder where
  // that cannot be done; finding out here tells the user why at once, instead
  // of after a restart that changed nothing.
  if (!vostrand::UpdateInstallation::canSwapIn(job.staging, *job.files)) {
    throw UpdateInstallationError(UpdateInstallationError::notWritable);
  }
  const fs::path archive = job.staging / "update.zip";
  // copy_file with default options fails if the target exists; the staging folder was just created
  // empty by install.
  fs::copy_file(job.archive, archive);
  // A mismatch here throws, and install's failure path removes the whole staging folder.
  if (vostrand::UpdateArchive::sha256(archive) != job.sha256) throw UpdateError(UpdateError::checksumMismatch);
  vostrand::UpdateArchive::unpack(archive, job.staging);
  vostrand::UpdateInstallation::validate(job.staging / "Pelmora.app", job.installed, job.build);
  // The updater comes from the installed bundle and is started from the staging folder by install.
  fs::copy_file(job.installed / "Contents" / "MacOS" / "pelmora-updater", job.staging / "pelmora-updater");
}

// Asks the desktop's file manager over the session D-Bus to select the file, passing its URL and
// an empty startup id; the watcher, parented to the application, lives until the reply.
void revealInFileViewer(const fs::path& file) {
  const QString path = qs(file.string());
  QDBusMessage message =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                     QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  const QUrl folder = QUrl::fromLocalFile(qs(file.parent_path().string()));
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message),
                                              QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
    // Without a file manager that selects files, the folder itself opens.
    if (watcher->isError()) QDesktopServices::openUrl(folder);
    watcher->deleteLater();
  });
}

}  // namespace

// The real collaborators; when the system has no downloads folder, downloads go to the home
// folder.
UpdateManager::Environment UpdateManager::Environment::system() {
  Environment environment;
  environment.bundle = RunningBundle::locate();
  environment.systemVersion = [] { return UpdateManifest::runningSystemVersion(); };
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty()) downloads = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  environment.downloads = downloads.toStdString();
  environment.reveal = revealInFileViewer;
  environment.terminate = [] { QCoreApplication::quit(); };
  environment.processId = ::getpid();
  return environment;
}

UpdateManager& UpdateManager::shared() {
  // Lives as long as the process.
  static auto* instance = new UpdateManager(Environment::system());
  return *instance;
}

// A clock or scheduler from the environment is used when given; otherwise the shared system clock
// and a function-local scheduler that every such manager shares.
UpdateManager::UpdateManager(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      clock_(environment_.clock ? *environment_.clock : vostrand::SystemClock::shared()),
      scheduler_(environment_.scheduler ? *environment_.scheduler
                                        : [] () -> Scheduler& {
                                            static QtScheduler scheduler;
                                            return scheduler;
                                          }()),
      cancelled_(std::make_shared<std::atomic<bool>>(false)) {
  // Copies of transport_ share this flag, so setting cancelled_ reaches transfers already handed
  // to background work.
  transport_.trustedCertificates = environment_.trustedCertificates;
  transport_.cancellation = cancelled_;

  version_ = QStringLiteral("\u2013");
  if (!environment_.bundle) {
    // A program run from the build tree: the version and build that its
    // bundle's property list would carry.
    version_ = QStringLiteral(PELMORA_VERSION);
    // In this case feedURL_ stays empty, which keeps isDue false.
    build_ = buildNumber(std::string(PELMORA_BUILD_NUMBER));
  } else {
    const auto info = vostrand::BundleInfo::load(*environment_.bundle);
    const auto feed = info ? info->string("PMUpdateFeedURL") : std::nullopt;
    // A feed URL in the bundle's property list takes the place of the built-in one.
    feedURL_ = feed ? qs(*feed) : QString::fromLatin1(builtInFeedURL);
    if (info) {
      if (const auto version = info->string("CFBundleShortVersionString")) version_ = qs(*version);
      build_ = buildNumber(info->string("CFBundleVersion"));
    }
  }
  automaticChecks_ = preferences().updateAutomaticChecks();

  // A transfer still running when the application quits would hold up its end.
  if (auto* application = QCoreApplication::instance()) {
    // Captures the shared flag rather than the manager, so the handler needs nothing else that may
    // be gone.
    connect(application, &QCoreApplication::aboutToQuit, this, [cancelled = cancelled_] { cancelled->store(true); });
  }
}

UpdateManager::~UpdateManager() {
  // Stops any transfer still running and the periodic schedule.
  cancelled_->store(true);
  if (schedule_) schedule_->cancel();
}

QString UpdateManager::summary() const {
  if (available_) return L10n::tr("update.available");
  // Example: version "1.4" and build 57 give "1.4 · 57".
  return version_ + QStringLiteral(" \u00B7 ") + QString::number(build_);
}

// ---------------------------------------------------------------------------
// Schedule

bool UpdateManager::isDue() const {
  // Due when automatic checks are on, a feed is known and at least checkInterval seconds have
  // passed since the last successful check.
  return automaticChecks_ && !feedURL_.isEmpty() &&
         clock_.now().secondsSince1970 - preferences().updateLastCheck() >= checkInterval;
}

void UpdateManager::start() {
  // A due check is deferred to the event loop; the periodic schedule is installed only once and
  // checks only while the manager still exists.
  if (isDue()) QTimer::singleShot(0, this, [this] { check(true); });
  if (schedule_) return;
  QPointer<UpdateManager> self(this);
  schedule_ = scheduler_.every(scheduleInterval, [self] {
    if (self && self->isDue()) self->check(true);
  });
}

void UpdateManager::setAutomaticChecks(bool on) {
  // The preference is written on every call, but signals go out only on a change; turning checks
  // on also runs start.
  preferences().setUpdateAutomaticChecks(on);
  if (automaticChecks_ != on) {
    automaticChecks_ = on;
    emit automaticChecksChanged();
    emit changed();
  }
  if (on) start();
}

// ---------------------------------------------------------------------------
// Check

void UpdateManager::check(bool silent, Done done) {
  // Even when nothing is done, done is called, so a caller waiting on it, as in updateAndRestart,
  // goes on.
  if (busy_) return call(done);
  const std::string feed = feedURL_.toStdString();
  if (!acceptsUpdateURL(feed)) {
    // Scheduled, silent checks leave the status alone.
    if (!silent) setStatus(L10n::tr("update.feed.required"));
    return call(done);
  }
  setBusy(true);

  // Copies so the background task holds no reference into the manager.
  const UpdateTransport transport = transport_;
  const auto timeout = environment_.feedTimeout;
  BackgroundWork::run<std::string>(
      [transport, feed, timeout] {
        std::string body;
        const auto response = transport.get(feed, timeout, [&body](const char* data, std::size_t size) {
          // A manifest above maximumManifestSize is refused, which ends as invalidFeed below.
          if (body.size() + size > maximumManifestSize) return false;
          body.append(data, size);
          return true;
        });
        if (response.bodyRefused || response.status != 200 || !acceptsUpdateURL(response.finalURL)) {
          throw UpdateError(UpdateError::invalidFeed);
        }
        return body;
      },
      [self = QPointer<UpdateManager>(this), silent, done](WorkOutcome<std::string> outcome) {
        if (!self) return;
        // On failure the body is empty; finishCheck rethrows the stored error before reading it.
        self->finishCheck(silent, outcome.error(), outcome.succeeded() ? outcome.value() : std::string());
        call(done);
      });
}

void UpdateManager::finishCheck(bool silent, const std::exception_ptr& failure, const std::string& body) {
  try {
    if (failure) std::rethrow_exception(failure);
    // Parsing with exceptions off gives a discarded value for text that is not JSON.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
      throw vostrand::DecodingError(vostrand::DecodingError::dataCorrupted, "the manifest is not JSON");
    }
    const UpdateManifest manifest = UpdateManifest::fromJSON(json);
    const auto key = publicKey();
    // Only a 32-byte key reaches verify; a missing or other-length key counts as an invalid
    // signature.
    if (!key || key->size() != 32) throw UpdateError(UpdateError::invalidSignature);
    // A falsy result means nothing is offered for this build and system, reported as up to date.
    const auto archive = manifest.verify(*key, build_, systemVersion());

    const auto offered = archive ? std::optional(manifest) : std::nullopt;
    setAvailable(offered);
    // An archive downloaded for the build still on offer is still the one to
    // install; another build, or none, makes it of no use.
    if (!offered || !downloadedManifest_ || downloadedManifest_->build != offered->build ||
        downloadedManifest_->sha256 != offered->sha256) {
      setDownloadedURL(std::nullopt);
    }
    setStatus(archive ? L10n::tr("update.available") : L10n::tr("update.current"));
    // Recorded only on success, so after a failure the next schedule tick is still due.
    preferences().setUpdateLastCheck(clock_.now().secondsSince1970);
    setBusy(false);
  } catch (...) {
    // Any failure clears the offer; a silent check clears the status rather than show the error.
    setAvailable(std::nullopt);
    setStatus(silent ? std::nullopt
                     : std::optional(describe(std::current_exception(), L10n::key("update.check.failed"))));
    setBusy(false);
  }
}

// ---------------------------------------------------------------------------
// Download

void UpdateManager::download(bool reveal, Done done) {
  // Works only when an offer with an accepted archive URL exists.
  if (busy_ || !available_ || !acceptsUpdateURL(available_->archiveURL)) return call(done);
  setBusy(true);

  const UpdateManifest& manifest = *available_;
  DownloadJob job{transport_,
                  manifest.archiveURL,
                  environment_.downloadTimeout,
                  environment_.archiveSizeLimit,
                  environment_.downloads,
                  "Pelmora-" + manifest.version + "-" + std::to_string(manifest.build) + "-" +
                      vostrand::UUID::random().uuidString().substr(0, 8) + ".zip",
                  manifest.sha256};
  BackgroundWork::run<fs::path>(
      [job = std::move(job)] { return runDownload(job); },
      [self = QPointer<UpdateManager>(this), manifest, reveal, done](WorkOutcome<fs::path> outcome) {
        if (!self) return;
        if (outcome.succeeded()) {
          const fs::path destination = outcome.value();
          // Stored with its manifest so a later check can tell whether this file is still the one
          // on offer.
          self->setDownloadedURL(destination, manifest);
          self->setStatus(L10n::tr("update.downloaded"));
          if (reveal && self->environment_.reveal) self->environment_.reveal(destination);
        } else {
          self->setStatus(describe(outcome.error(), L10n::key("update.download.failed")));
        }
        self->setBusy(false);
        call(done);
      });
}

// ---------------------------------------------------------------------------
// Install

void UpdateManager::install(Done done) {
  // Needs both a downloaded file and a current offer.
  if (busy_ || !downloadedURL_ || !available_) return call(done);
  const UpdateManifest manifest = *available_;
  const fs::path archive = *downloadedURL_;
  setBusy(true);

  fs::path staging;
  // Removes the staging folder if one was made, reports the error, frees the manager and calls
  // done; staged is empty before the folder exists.
  const auto fail = [this, done](const fs::path& staged, const std::exception_ptr& error) {
    if (!staged.empty()) {
      std::error_code ignored;
      fs::remove_all(staged, ignored);
    }
    setStatus(describe(error, L10n::key("update.install.failed")));
    setBusy(false);
    call(done);
  };

  fs::path installed;
  try {
    const auto key = publicKey();
    if (!key) throw UpdateError(UpdateError::invalidSignature);
    // The manifest is verified again before anything is written; without a bundle there is no key
    // and install fails here.
    if (!manifest.verify(*key, build_, systemVersion())) throw UpdateError(UpdateError::invalidSignature);

    std::error_code error;
    // Links are resolved; the bundle's folder must be writable and searchable, since the staging
    // folder is made there.
    if (environment_.bundle) installed = fs::canonical(*environment_.bundle, error);
    if (!environment_.bundle || error || installed.extension() != ".app" ||
        ::access(installed.parent_path().c_str(), W_OK | X_OK) != 0) {
      throw UpdateInstallationError(UpdateInstallationError::notWritable);
    }

    const fs::path candidate =
        installed.parent_path() /
        (vostrand::UpdateInstallation::stagingPrefix + vostrand::UUID::random().uuidString());
    // Mode 0700 keeps the folder to the user; mkdir fails if the name exists.
    if (::mkdir(candidate.c_str(), 0700) != 0) {
      throw fs::filesystem_error("cannot create a directory", candidate,
                                 std::error_code(errno, std::generic_category()));
    }
    staging = candidate;
  } catch (...) {
    // If mkdir failed, staging is still empty and nothing is removed.
    return fail(staging, std::current_exception());
  }

  StagingJob job{archive, staging, installed, manifest.sha256, manifest.build, environment_.files};
  BackgroundWork::run<bool>(
      [job] {
        runStaging(job);
        return true;
      },
      [self = QPointer<UpdateManager>(this), job, fail, done](WorkOutcome<bool> outcome) {
        if (!self) return;
        if (!outcome.succeeded()) return fail(job.staging, outcome.error());
        try {
          // The updater gets the staging folder, the installed bundle, this process's id and the
          // new build.
          vostrand::DetachedProcess::start(job.staging / "pelmora-updater",
                                           {job.staging.string(), job.installed.string(),
                                            std::to_string(self->environment_.processId), std::to_string(job.build)});
        } catch (...) {
          return fail(job.staging, std::current_exception());
        }
        // The updater waits for this process to end; should asking it to quit
        // not end it, the manager is free again and the staged update stays.
        if (self->environment_.terminate) self->environment_.terminate();
        self->setBusy(false);
        call(done);
      });
}

void UpdateManager::updateAndRestart(Done done) {
  const auto installIfDownloaded = [self = QPointer<UpdateManager>(this), done] {
    // Runs after download finishes; it installs only if that produced a file, otherwise just calls
    // done.
    if (self && self->downloadedURL_) return self->install(done);
    call(done);
  };
  // Without a file this downloads first, without revealing it, then installs; with one it installs
  // at once.
  if (!downloadedURL_) return download(false, installIfDownloaded);
  installIfDownloaded();
}

// ---------------------------------------------------------------------------

QString UpdateManager::describe(const std::exception_ptr& error, const char* fallbackKey) {
  try {
    std::rethrow_exception(error);
  } catch (const UpdateError& failure) {
    return L10n::tr(qs(failure.errorDescription()));
  } catch (const UpdateInstallationError& failure) {
    return L10n::tr(qs(failure.errorDescription()));
  } catch (const UpdateTransportError& failure) {
    switch (failure.kind()) {
      case UpdateTransportError::unreachable: return L10n::tr("update.network.unreachable");
      case UpdateTransportError::timedOut: return L10n::tr("update.network.timeout");
      case UpdateTransportError::insecure: return L10n::tr("update.network.insecure");
      case UpdateTransportError::failed: return L10n::tr("update.network.failed", qs(failure.what()));
    }
  } catch (const vostrand::DetachedProcess::ExecError& failure) {
    return L10n::tr("update.start.failed", errnoText(failure.code().value()));
  } catch (const std::system_error& failure) {
    // File-system errors are system errors too.
    if (failure.code().category() == std::generic_category() || failure.code().category() == std::system_category()) {
      return L10n::tr("update.file.failed", errnoText(failure.code().value()));
    }
  } catch (...) {
  }
  return L10n::tr(QString::fromLatin1(fallbackKey));
}

std::optional<vostrand::Bytes> UpdateManager::publicKey() const {
  if (!environment_.bundle) return std::nullopt;
  const auto info = vostrand::BundleInfo::load(*environment_.bundle);
  const auto text = info ? info->string("PMUpdatePublicKey") : std::nullopt;
  if (!text) return std::nullopt;
  // The decoded key may have any length; finishCheck requires 32 bytes.
  return vostrand::Base64::decode(*text);
}

Preferences& UpdateManager::preferences() const {
  // The standard store is looked up at each use: it can be replaced while the
  // application's one manager lives on.
  return environment_.preferences ? *environment_.preferences : Preferences::standard();
}

UpdateManifest::SystemVersion UpdateManager::systemVersion() const {
  const auto version = environment_.systemVersion ? environment_.systemVersion() : std::nullopt;
  // An unknown system version counts as 0.0.0.
  return version.value_or(UpdateManifest::SystemVersion{0, 0, 0});
}

void UpdateManager::setAvailable(std::optional<UpdateManifest> manifest) {
  // Each setter signals only on a change, first its own signal, then changed.
  if (available_ == manifest) return;
  available_ = std::move(manifest);
  emit availableChanged();
  emit changed();
}

void UpdateManager::setStatus(std::optional<QString> status) {
  if (status_ == status) return;
  status_ = std::move(status);
  emit statusChanged();
  emit changed();
}

void UpdateManager::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
  emit changed();
}

void UpdateManager::setDownloadedURL(std::optional<fs::path> url, std::optional<UpdateManifest> manifest) {
  // The manifest is kept only alongside a file, and it is replaced even when the file stays the
  // same.
  downloadedManifest_ = url ? std::move(manifest) : std::nullopt;
  if (downloadedURL_ == url) return;
  downloadedURL_ = std::move(url);
  emit downloadedURLChanged();
  emit changed();
}

}  // namespace pelmora
