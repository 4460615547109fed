// The preference store: names, defaults, reading rules, types that survive the
// file, a change signal per key, and what becomes of a file that cannot be read
// or written.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/Preferences.h"

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own TemporaryDirectory, so the path names a file that does not exist yet and
// that no other test shares.
QString fileIn(const TemporaryDirectory& directory) {
  return QString::fromStdString((directory.path() / "preferences.json").string());
}

// A file that cannot be opened yields an empty array, just like an empty file; where that
// difference matters, the tests check QFile::exists separately.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// In this void helper an ASSERT_ failure returns only from the helper. The failure is still
// recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // Truncate makes the new bytes replace the old ones entirely, so a shorter damage text leaves
  // nothing of a longer earlier file.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file as the store writes it, with labels in it.
QByteArray storedFile() {
  // The braces end the store before its file is read back. The setters have already written the
  // file, as the reopen checks later in this document show.
  TemporaryDirectory directory;
  {
    Preferences preferences(fileIn(directory));
    // The label text makes the file long enough for the size check in the damaged-file test, where
    // half of it still has to be a cut-off JSON document.
    preferences.setKeyLabels(R"([{"id":"5C0A1E44-3C1B-4C0E-9E55-3B1D1A4B7F10","name":"Werk","color":"teal"}])");
    preferences.setLanguage("de");
  }
  return contentOf(fileIn(directory));
}

// With no file on disk, each getter returns its own fallback: text settings read "system" or
// "manual", verificationWindow reads 300, and updateAutomaticChecks defaults to true.
TEST(Preferences, DefaultsWhenNothingIsStored) {
  TemporaryDirectory directory;
  Preferences preferences(fileIn(directory));
  EXPECT_EQ(preferences.language(), "system");
  EXPECT_EQ(preferences.appearance(), "system");
  EXPECT_EQ(preferences.codeSortMode(), "manual");
  EXPECT_EQ(preferences.accountOrder(), std::nullopt);
  EXPECT_EQ(preferences.keyLabels(), std::nullopt);
  EXPECT_EQ(preferences.clipboardTimeout(), 0);
  EXPECT_EQ(preferences.verificationWindow(), 300);
  EXPECT_FALSE(preferences.onboardingCompleted());
  EXPECT_FALSE(preferences.cloudAutoBackup());
  EXPECT_FALSE(preferences.cloudBackupPending());
  EXPECT_TRUE(preferences.updateAutomaticChecks());
  EXPECT_EQ(preferences.updateLastCheck(), 0);
}

TEST(Preferences, ReadingRules) {
  TemporaryDirectory directory;
  Preferences preferences(fileIn(directory));
  struct WindowCase {
    QVariant stored;
    int expected;
  };
  // Only some whole numbers survive a read of the verification window: 0, 60 and 900 come back as
  // stored, while 120, a negative number, the text "60", a truth value or 60.5 all fall back to
  // 300.
  for (const auto& c : std::vector<WindowCase>{{0, 0},
                                               {60, 60},
                                               {900, 900},
                                               {120, 300},
                                               {-60, 300},
                                               {QString("60"), 300},
                                               {true, 300},
                                               {60.5, 300}}) {
    preferences.setObject("verification-window", c.stored);
    EXPECT_EQ(preferences.verificationWindow(), c.expected) << c.stored.toString().toStdString();
  }

  struct TimeoutCase {
    QVariant stored;
    std::int64_t expected;
  };
  // The clipboard timeout is read more leniently. The text " 12abc" gives its leading number 12,
  // "abc" gives 0, 7.9 is cut to 7 and -1 is kept, while a byte array or an empty value gives 0.
  for (const auto& c : std::vector<TimeoutCase>{{10, 10},
                                                {-1, -1},
                                                {QString("45"), 45},
                                                {QString(" 12abc"), 12},
                                                {QString("abc"), 0},
                                                {7.9, 7},
                                                {QVariant(QByteArray("30")), 0},
                                                {QVariant(), 0}}) {
    preferences.setObject("clipboard-timeout", c.stored);
    EXPECT_EQ(preferences.clipboardTimeout(), c.expected) << c.stored.toString().toStdString();
  }

  // A value of the wrong type reads as the default; it does not fail and is not converted, so the
  // number 5 gives the language "system".
  preferences.setObject("language", 5);
  EXPECT_EQ(preferences.language(), "system");
  // A list holding anything other than text is no order at all, and neither is an empty list; both
  // read as nullopt.
  preferences.setObject("account-order-v1", QVariantList{"A", 3});
  EXPECT_EQ(preferences.accountOrder(), std::nullopt);
  preferences.setObject("account-order-v1", QStringList{});
  EXPECT_EQ(preferences.accountOrder(), std::nullopt);
  preferences.setObject("key-labels-v1", QString("[]"));
  EXPECT_EQ(preferences.keyLabels(), std::nullopt);  // a text is not data
  preferences.setObject("update-automatic-checks", QString("false"));
  EXPECT_TRUE(preferences.updateAutomaticChecks());  // only a truth value counts
  // The typed setter stores a real truth value, which the getter accepts where the text "false"
  // was ignored.
  preferences.setUpdateAutomaticChecks(false);
  EXPECT_FALSE(preferences.updateAutomaticChecks());
}

TEST(Preferences, ValuesKeepTheirTypesInTheFile) {
  TemporaryDirectory directory;
  // The explicit length of 15 keeps the zero byte and the byte after it. A plain C-string
  // constructor would stop at the zero, and the round trip would not test binary content.
  const QByteArray labels("[{\"id\":\"x\"}]\0\xff", 15);
  {
    Preferences preferences(fileIn(directory));
    preferences.setVerificationWindow(60);
    // Stored through setObject as text, not as a number; the typeId check on the reopened store
    // shows that the file keeps it as a string.
    preferences.setObject("clipboard-timeout", QString("60"));
    // Duplicates and their order survive, so the stored list is not treated as a set.
    preferences.setAccountOrder({"B", "A", "B"});
    preferences.setKeyLabels(labels);
    preferences.setCloudAutoBackup(true);
    // The half second shows that the timestamp is kept as a floating-point number; the reopened
    // value is compared exactly.
    preferences.setUpdateLastCheck(1'800'000'000.5);
    preferences.setLanguage("fr");
  }
  Preferences reopened(fileIn(directory));
  EXPECT_EQ(reopened.verificationWindow(), 60);
  EXPECT_EQ(reopened.object("clipboard-timeout").typeId(), QMetaType::QString);
  EXPECT_EQ(reopened.accountOrder(), (QStringList{"B", "A", "B"}));
  EXPECT_EQ(reopened.keyLabels(), labels);
  EXPECT_TRUE(reopened.cloudAutoBackup());
  EXPECT_EQ(reopened.updateLastCheck(), 1'800'000'000.5);
  EXPECT_EQ(reopened.language(), "fr");

  // A file that is not ours reads as empty rather than failing.
  QFile file(fileIn(directory));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("not json");
  file.close();
  // Opening the overwritten file falls back to defaults; the later file tests show what happens to
  // such a file.
  Preferences broken(fileIn(directory));
  EXPECT_EQ(broken.language(), "system");
}

// A setter signals on every call, even when the value is the same; removing a key also signals;
// and the generic changed signal carries the key name. Five writes here give five changed signals.
TEST(Preferences, EveryWriteSignalsItsKey) {
  TemporaryDirectory directory;
  Preferences preferences(fileIn(directory));
  QSignalSpy any(&preferences, &Preferences::changed);
  QSignalSpy language(&preferences, &Preferences::languageChanged);
  QSignalSpy window(&preferences, &Preferences::verificationWindowChanged);
  preferences.setLanguage("de");
  preferences.setLanguage("de");  // also when nothing changes
  preferences.setVerificationWindow(900);
  preferences.removeObject("verification-window");
  preferences.setObject("something-else", 1);
  EXPECT_EQ(language.count(), 2);
  EXPECT_EQ(window.count(), 2);
  ASSERT_EQ(any.count(), 5);
  EXPECT_EQ(any.at(4).at(0).toString(), "something-else");
}

// ---------------------------------------------------------------------------
// A file that cannot be read, and writes that fail

TEST(PreferencesFile, AnUnusableFileIsKeptAsideWholeAndNotWrittenOver) {
  // Real output of the store, so the "cut short" case is a realistic half-written file rather than
  // invented text.
  const QByteArray written = storedFile();
  ASSERT_GT(written.size(), 40);
  struct Case {
    const char* what;
    QByteArray content;
  };
  const std::vector<Case> cases{
      {"not JSON", "not json"},
      {"cut short", written.left(written.size() / 2)},
      {"JSON but no object", R"(["language", "de"])"},
      {"bytes that are no text", QByteArray("\xff\xfe\x00{\"language\"", 14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory;
    const QString path = fileIn(directory);
    writeFile(path, c.content);

    Preferences preferences(path);
    // A non-empty readFailure whose systemError is empty means the file opened but its content was
    // rejected. The damaged file is moved to path + ".unreadable", byte for byte.
    ASSERT_TRUE(preferences.readFailure());
    EXPECT_EQ(preferences.readFailure()->systemError, "");  // read, but damaged
    EXPECT_EQ(preferences.readFailure()->keptAs, path + ".unreadable");
    EXPECT_EQ(contentOf(path + ".unreadable"), c.content);
    EXPECT_EQ(preferences.language(), "system");
    EXPECT_EQ(preferences.keyLabels(), std::nullopt);

    // The next write makes a new file beside the kept one.
    preferences.setLanguage("fr");
    // Writing after a failed read leaves the kept copy untouched and creates a fresh
    // preferences.json.
    EXPECT_EQ(contentOf(path + ".unreadable"), c.content);
    Preferences reopened(path);
    EXPECT_FALSE(reopened.readFailure());
    EXPECT_EQ(reopened.language(), "fr");
  }

  // An empty file holds nothing to lose: it is an empty store.
  TemporaryDirectory directory;
  // Whitespace only: this is read as an empty store, not as damage, and no ".unreadable" copy
  // appears.
  writeFile(fileIn(directory), " \n");
  Preferences empty(fileIn(directory));
  EXPECT_FALSE(empty.readFailure());
  EXPECT_FALSE(QFile::exists(fileIn(directory) + ".unreadable"));
}

TEST(PreferencesFile, AFileThatCannotBeOpenedIsKeptAsideWithTheSystemsReason) {
  // Something other than a file where the file should be (unreadable even for root).
  TemporaryDirectory directory;
  const QString path = fileIn(directory);
  // A directory with an entry inside stands where the file should be, so opening it fails with a
  // system error. The whole directory, entry included, is then moved aside.
  fs::create_directories(directory.path() / "preferences.json" / "inside");
  Preferences preferences(path);
  ASSERT_TRUE(preferences.readFailure());
  EXPECT_NE(preferences.readFailure()->systemError, "");
  EXPECT_EQ(preferences.readFailure()->keptAs, path + ".unreadable");
  EXPECT_TRUE(fs::is_directory(directory.path() / "preferences.json.unreadable" / "inside"));
  preferences.setLanguage("es");
  EXPECT_EQ(Preferences(path).language(), "es");
}

TEST(PreferencesFile, AFileWithoutReadPermissionIsKeptAside) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file whatever its permissions";
  TemporaryDirectory directory;
  const QString path = fileIn(directory);
  const QByteArray written = storedFile();
  writeFile(path, written);
  // With no permissions the open fails, so systemError is filled even though the bytes are intact.
  fs::permissions(path.toStdString(), fs::perms::none);
  Preferences preferences(path);
  ASSERT_TRUE(preferences.readFailure());
  EXPECT_NE(preferences.readFailure()->systemError, "");
  ASSERT_EQ(preferences.readFailure()->keptAs, path + ".unreadable");
  // The kept file keeps its empty permissions. Giving the owner read access lets the test compare
  // its bytes with what was written.
  fs::permissions((path + ".unreadable").toStdString(), fs::perms::owner_read);
  EXPECT_EQ(contentOf(path + ".unreadable"), written);
}

// A second damaged start takes the next free name, ".unreadable-2", so the first kept copy is
// never written over.
TEST(PreferencesFile, AKeptFileIsNeverReplaced) {
  TemporaryDirectory directory;
  const QString path = fileIn(directory);
  writeFile(path, "first damage");
  {
    Preferences preferences(path);
    preferences.setLanguage("nl");
  }
  // A start with a good file keeps nothing aside.
  EXPECT_FALSE(Preferences(path).readFailure());

  writeFile(path, "second damage");
  Preferences again(path);
  ASSERT_TRUE(again.readFailure());
  EXPECT_EQ(again.readFailure()->keptAs, path + ".unreadable-2");
  EXPECT_EQ(contentOf(path + ".unreadable"), "first damage");
  EXPECT_EQ(contentOf(path + ".unreadable-2"), "second damage");
}

TEST(PreferencesFile, AFileThatCannotBeKeptAsideStaysAsItIs) {
  TemporaryDirectory directory;
  const QString path = fileIn(directory);
  writeFile(path, "damaged");
  // Every name a kept file may take is taken (a rule that holds for root too).
  writeFile(path + ".unreadable", "kept");
  // The names ".unreadable" and ".unreadable-2" through ".unreadable-100" are all taken. The check
  // for "-101" below shows that the store stops looking there and makes no further name.
  for (int n = 2; n <= 100; ++n) writeFile(path + ".unreadable-" + QString::number(n), "kept");

  Preferences preferences(path);
  ASSERT_TRUE(preferences.readFailure());
  EXPECT_EQ(preferences.readFailure()->keptAs, std::nullopt);
  EXPECT_NE(preferences.readFailure()->keepAsideError, "");
  QSignalSpy failed(&preferences, &Preferences::writeFailed);
  preferences.setLanguage("de");
  // When nothing could be kept aside, writes live only in memory. The damaged file stays as it is,
  // and the failure was already reported through readFailure, so writeFailed stays silent.
  EXPECT_EQ(preferences.language(), "de");  // for this run
  EXPECT_EQ(contentOf(path), "damaged");
  EXPECT_EQ(failed.count(), 0);  // said once, as the read failure
  EXPECT_FALSE(QFile::exists(path + ".unreadable-101"));
}

TEST(PreferencesFile, AFolderThatCannotBeWrittenKeepsTheDamagedFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes in every folder whatever its permissions";
  TemporaryDirectory directory;
  const fs::path folder = directory.path() / "Pelmora";
  fs::create_directories(folder);
  const QString path = QString::fromStdString((folder / "preferences.json").string());
  writeFile(path, "damaged");
  // Read and execute only: the damaged file can still be read, but it cannot be renamed, so
  // keeping it aside fails.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  std::optional<Preferences::ReadFailure> failure;
  {
    Preferences preferences(path);
    failure = preferences.readFailure();
    preferences.setLanguage("de");
  }
  // Write access comes back before the checks run.
  fs::permissions(folder, fs::perms::owner_all);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->keptAs, std::nullopt);
  EXPECT_NE(failure->keepAsideError, "");
  EXPECT_EQ(contentOf(path), "damaged");
}

TEST(PreferencesFile, AFailedWriteIsReportedOnceAndTheNextWriteSavesEverything) {
  TemporaryDirectory directory;
  const fs::path folder = directory.path() / "Pelmora";
  const QString path = QString::fromStdString((folder / "preferences.json").string());
  Preferences preferences(path);
  QSignalSpy failed(&preferences, &Preferences::writeFailed);
  // The store creates the missing folder on its first write.
  preferences.setLanguage("fr");  // makes the folder
  ASSERT_EQ(Preferences(path).language(), "fr");

  // The folder turns into a file: nothing can be written under it, not even by root.
  fs::rename(folder, directory.path() / "away");
  // An empty file now takes the folder's place, so every write under it fails whatever the
  // permissions.
  writeFile(QString::fromStdString(folder.string()), "");
  preferences.setLanguage("de");
  preferences.setAppearance("dark");
  // Two failing writes in a row give one signal, with a non-empty reason, while the values are
  // still held in memory.
  ASSERT_EQ(failed.count(), 1);
  EXPECT_NE(failed.at(0).at(0).toString(), "");
  EXPECT_EQ(preferences.language(), "de");
  EXPECT_EQ(preferences.appearance(), "dark");

  fs::remove(folder);
  fs::rename(directory.path() / "away", folder);
  // The first write that succeeds also saves the language and appearance set while writes were
  // failing, and it sends no signal.
  preferences.setOnboardingCompleted(true);
  EXPECT_EQ(failed.count(), 1);
  Preferences reopened(path);
  EXPECT_EQ(reopened.language(), "de");
  EXPECT_EQ(reopened.appearance(), "dark");
  EXPECT_TRUE(reopened.onboardingCompleted());

  // A new run of failures is reported again.
  fs::rename(folder, directory.path() / "away");
  writeFile(QString::fromStdString(folder.string()), "");
  preferences.removeObject("appearance");
  // A write that fails after a successful one starts a new run of failures, so the count rises to
  // 2.
  EXPECT_EQ(failed.count(), 2);
}

// Keeps every file this process writes at most `bytes` long while it lives
// (RLIMIT_FSIZE), as a disk that is nearly full would: a write past it fails
// with EFBIG, for root as for anyone. Nothing else may be written meanwhile,
// not even the test's own output when that goes to a file.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit is lowered, so an oversized write returns EFBIG instead of
  // ending the process. Only the soft limit changes, which lets the destructor raise it again.
  // applied_ stays false if setrlimit fails.
  explicit FileSizeLimit(rlim_t bytes) {
    // Past the limit the kernel sends SIGXFSZ, which would end the process
    // rather than fail the write.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction_);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  // The size limit is lifted before the old signal action comes back, so no oversized write can
  // meet the default action in between.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::sigaction(SIGXFSZ, &previousAction_, nullptr);
  }
  // A copy would restore the saved limit and action a second time when destroyed.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool applied() const { return applied_; }

 private:
  rlimit previous_{};
  struct sigaction previousAction_ {};
  bool applied_ = false;
};

// The new file opens, but its bytes do not all reach the disk: the write is
// not taken for saved, the old file is left whole and nothing half-written
// stays beside it.
TEST(PreferencesFile, AWriteThatRunsOutOfRoomKeepsTheOldFileWhole) {
  TemporaryDirectory directory;
  const QString path = fileIn(directory);
  Preferences preferences(path);
  preferences.setKeyLabels(R"([{"id":"5C0A1E44-3C1B-4C0E-9E55-3B1D1A4B7F10","name":"Werk","color":"teal"}])");
  preferences.setLanguage("fr");
  const QByteArray before = contentOf(path);
  ASSERT_GT(before.size(), 64);
  QSignalSpy failed(&preferences, &Preferences::writeFailed);
  {
    // 16 bytes is far below the more than 64 bytes of the current file, so the new file opens but
    // cannot be written in full.
    const FileSizeLimit limit(16);
    ASSERT_TRUE(limit.applied()) << std::strerror(errno);
    preferences.setLanguage("de");
    preferences.setAppearance("dark");
  }
  ASSERT_EQ(failed.count(), 1);
  // The reported reason is the system's text for EFBIG, passed on unchanged.
  EXPECT_EQ(failed.at(0).at(0).toString().toStdString(), std::strerror(EFBIG));
  EXPECT_EQ(contentOf(path), before);
  std::vector<std::string> names;
  // Only preferences.json may remain: the partly written new file must not be left behind in the
  // directory.
  for (const auto& entry : fs::directory_iterator(directory.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
  EXPECT_EQ(preferences.language(), "de");

  // Once the limit is gone, this one write saves every value set during the failures, and no
  // second signal is sent.
  preferences.setOnboardingCompleted(true);
  EXPECT_EQ(failed.count(), 1);
  Preferences reopened(path);
  EXPECT_EQ(reopened.language(), "de");
  EXPECT_EQ(reopened.appearance(), "dark");
  EXPECT_TRUE(reopened.onboardingCompleted());
  // The labels written before the failure survive the failed writes and the recovery.
  EXPECT_EQ(reopened.keyLabels(), preferences.keyLabels());
}

}  // namespace
}  // namespace pelmora::testing
