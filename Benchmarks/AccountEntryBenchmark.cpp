// The account editor's two heavy paths:
//  - reading a QR code from a 12-megapixel photo (4000 × 3000 JPEG, the code a
//    small, slightly turned part of a grainy picture): the file read and the
//    detection together, as the image button does it, and the detection alone;
//  - importing the last page of a 10-page export (100 new accounts) into a vault
//    of 1,000 on the real Secret Service: from the page's acceptance through the
//    save (the vault adds them, the model reloads the list) to the code list
//    painting again. Run it inside scripts/with-test-services.sh; it keeps its
//    items under a service of its own and removes them at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PelmoraApp/AccountEntry/AccountEditorState.h"
#include "PelmoraApp/AccountEntry/QRImageReader.h"
#include "PelmoraApp/Codes/CodeCard.h"
#include "PelmoraApp/Codes/CodesPage.h"
#include "PelmoraApp/Look/Motion.h"
#include "PelmoraApp/Look/Theme.h"
#include "PelmoraApp/Model/AppModel.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/ModelHarness.h"
#include "Support/MigrationLinks.h"
#include "Support/TemporaryDirectory.h"
#include "VostrandCore/Keychain/KeychainStore.h"
#include "VostrandCore/Keychain/Vault.h"

namespace pelmora::testing {
namespace {

constexpr char kLink[] = "otpauth://totp/Bank:me@example.org?secret=JBSWY3DPEHPK3PXP&issuer=Bank";

QApplication& application() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "account-entry-benchmark";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// ---------------------------------------------------------------------------
// QR in a photo

struct Photo {
  TemporaryDirectory directory;
  QString file;
  QImage image;

  Photo() {
    application();
    const QString code = QString::fromStdString((directory.path() / "code.png").string());
    QProcess qrencode;
    qrencode.start("qrencode", {"-o", code, "-s", "12", "-m", "2", kLink});
    qrencode.waitForFinished(10000);
    const QImage qr(code);
    image = QImage(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int base = 90 + (x + y) / 80;
        const int grey = std::min(255, base + int(random.bounded(50)));
        line[x] = qRgb(grey, std::max(0, grey - 15), std::max(0, grey - 30));
      }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(2300, 1100);
    painter.rotate(6);
    painter.drawImage(0, 0, qr);
    painter.end();
    file = QString::fromStdString((directory.path() / "photo.jpg").string());
    image.save(file, "JPG", 90);
  }
};

Photo& photo() {
  static Photo instance;
  return instance;
}

void BM_ReadQRFrom12MegapixelPhoto(benchmark::State& state) {
  Photo& p = photo();
  if (p.image.isNull() || QImage(p.file).isNull()) {
    state.SkipWithError("could not make the photo (is qrencode installed?)");
    return;
  }
  for (auto _ : state) {
    const QRImageReading reading = QRImageReader::read(p.file);
    if (reading.error || reading.payloads != QStringList{kLink}) state.SkipWithError("the code was not read");
  }
}
BENCHMARK(BM_ReadQRFrom12MegapixelPhoto)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_DetectQRIn12MegapixelImage(benchmark::State& state) {
  Photo& p = photo();
  for (auto _ : state) {
    if (QRImageReader::decode(p.image) != QStringList{kLink}) state.SkipWithError("the code was not read");
  }
}
BENCHMARK(BM_DetectQRIn12MegapixelImage)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// ---------------------------------------------------------------------------
// Importing an export

constexpr int kStoredAccounts = 1000;
constexpr int kPages = 10;
constexpr int kPerPage = 10;

bool skipWithoutBus(benchmark::State& state) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus != nullptr && *bus != '\0') return false;
  state.SkipWithError("needs the Secret Service: run inside scripts/with-test-services.sh");
  return true;
}

// A real vault of 1,000 accounts under a service of its own, the model over it
// and the code list in a window.
struct ImportSetup : ModelDoubles {
  std::string service = "org.pelmora.Pelmora.benchmark." + vostrand::UUID::random().uuidString();
  vostrand::KeychainStore store{service, false};
  vostrand::Vault realVault{store};
  ScopedPreferences preferences;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<QWidget> window;
  CodesPage* page = nullptr;

  ImportSetup() {
    application();
    std::vector<vostrand::OTPAccount> accounts;
    for (int i = 0; i < kStoredAccounts; ++i) {
      accounts.emplace_back(vostrand::UUID::random(), "Dienst " + std::to_string(i), "me@example.org",
                            "JBSWY3DPEHPK3PXP", vostrand::OTPAlgorithm::sha1, 6, 30, false);
    }
    realVault.addMissing(accounts);
    AppModel::Dependencies dependencies = modelDependencies(preferences.get());
    dependencies.vault = &realVault;
    model = std::make_unique<AppModel>(std::move(dependencies));
    model->refresh();
    window = std::make_unique<QWidget>();
    Theme::setSchemeOverride(window.get(), ColorScheme::light);
    window->resize(540, 620);
    page = new CodesPage(*model, window.get());
    page->setGeometry(window->rect());
    window->show();
    drainEvents();
  }

  ~ImportSetup() {
    page = nullptr;
    window.reset();
    model.reset();
    for (const auto& account : realVault.accounts()) store.deleteItem("totp-seed-v2-" + account.id.uuidString(), true);
    for (const char* key : {"totp-account-metadata-v2", "totp-retired-seeds-v1"}) store.deleteItem(key, true);
  }

  // The pages of an export whose accounts the vault does not hold yet.
  std::vector<QString> exportPages(int round) const {
    std::vector<QString> pages;
    for (int index = 0; index < kPages; ++index) {
      std::vector<MigrationEntry> entries;
      for (int i = 0; i < kPerPage; ++i) {
        const auto seed = std::uint32_t(round * 1000 + index * kPerPage + i);
        entries.push_back({"Export " + std::to_string(round), "account" + std::to_string(seed), migrationSecret(seed)});
      }
      pages.push_back(QString::fromStdString(migrationLink(entries, kPages, std::uint64_t(index), 77)));
    }
    return pages;
  }
};

class CardPainted : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && qobject_cast<CodeCard*>(watched)) painted = true;
    return false;
  }
  bool painted = false;
};

void BM_ImportLastOfTenPagesIntoVaultOf1000(benchmark::State& state) {
  if (skipWithoutBus(state)) return;
  Motion::shared().setReduceMotionPreference(true);
  double accept = 0;
  double save = 0;
  double list = 0;
  double reload = 0;
  for (auto _ : state) {
    // A vault of exactly 1,000 for every round (removing 100 accounts one by one
    // would take longer than the round itself).
    ImportSetup setup;
    if (setup.model->accounts().size() != std::size_t(kStoredAccounts)) {
      state.SkipWithError("seeding the vault failed");
      break;
    }
    const std::vector<QString> pages = setup.exportPages(1);
    AccountEditorState editor(*setup.model, std::nullopt);
    for (int index = 0; index < kPages - 1; ++index) editor.acceptPayload(pages[std::size_t(index)]);

    CardPainted watcher;
    application().installEventFilter(&watcher);
    QElapsedTimer elapsed;
    elapsed.start();
    editor.acceptPayload(pages.back());
    const double accepted = double(elapsed.nsecsElapsed());
    const bool closed = editor.save();
    const double saved = double(elapsed.nsecsElapsed());
    while (!watcher.painted) QCoreApplication::processEvents();
    const double shown = double(elapsed.nsecsElapsed());
    state.SetIterationTime(shown / 1e9);
    application().removeEventFilter(&watcher);
    accept += accepted;
    save += saved - accepted;
    list += shown - saved;

    if (!closed || setup.model->accounts().size() != std::size_t(kStoredAccounts + kPages * kPerPage)) {
      state.SkipWithError("the import did not add the 100 accounts");
      break;
    }
    // One load of the 1,100 accounts on its own: the keychain's share of the save
    // (the vault reads every seed when it adds, and the model loads them all again).
    QElapsedTimer reloadTimer;
    reloadTimer.start();
    (void)setup.realVault.accounts();
    reload += double(reloadTimer.nsecsElapsed());
  }
  const double n = double(state.iterations()) * 1e6;
  state.counters["accept_ms"] = accept / n;
  state.counters["save_ms"] = save / n;
  state.counters["list_ms"] = list / n;
  state.counters["load_1100_ms"] = reload / n;
}
BENCHMARK(BM_ImportLastOfTenPagesIntoVaultOf1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace pelmora::testing
