// Language resolution, the string tables and the one-pass formatter; and the
// check that every key the sources use is in every table with the same arguments.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <map>
#include <set>

#include "PelmoraApp/Model/AppLanguage.h"
#include "PelmoraApp/Model/AppTestSupport.h"
#include "PelmoraApp/Model/L10n.h"
#include "Support/TestPaths.h"
#include "VostrandCore/Accounts/GoogleMigrationError.h"
#include "VostrandCore/Accounts/TOTPError.h"
#include "VostrandCore/Backup/CloudBackupError.h"
#include "VostrandCore/Keychain/VaultError.h"
#include "VostrandCore/Update/UpdateError.h"
#include "VostrandCore/Update/UpdateInstallationError.h"

namespace pelmora::testing {
namespace {

// An explicit preference counts only if it matches a supported code exactly: "NL" and "pt" both
// give English, whatever the system says, and so does an empty preference. "system" walks the list
// in order and takes the first entry whose leading subtag, split at "-" or "_" and matched without
// regard to case, is supported. A leading separator is passed over ("-nl" gives nl), an entry with
// no letters is skipped, and English is the result when nothing matches.
TEST(AppLanguage, ResolvesPreferenceAndSystemLanguages) {
  struct Case {
    QString preference;
    QStringList system;
    QString expected;
  };
  const std::vector<Case> cases{
      {"fr", {"de-DE"}, "fr"},
      {"pt", {"nl"}, "en"},
      {"NL", {"nl"}, "en"},
      {"", {"nl"}, "en"},
      {"system", {"pt-BR", "de-CH"}, "de"},
      {"system", {"EN_gb"}, "en"},
      {"system", {"zh-Hant-TW", "nl"}, "nl"},
      {"system", {}, "en"},
      {"system", {"-nl"}, "nl"},
      {"system", {"--", "es_ES"}, "es"},
      {"system", {"pt", "ja"}, "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppLanguage::resolvedCode(c.preference, c.system), c.expected)
        << c.preference.toStdString() << " / " << c.system.join(',').toStdString();
  }
  // Dutch comes first; every per-language loop in these tests runs in this order.
  EXPECT_EQ(AppLanguage::supported(), (QStringList{"nl", "en", "fr", "de", "es"}));
}

// Plain "%@" takes the arguments left to right, while "%n$@" picks argument n. The text of an
// inserted argument is never scanned again. A specification with no argument left stays as
// written, as do an unknown "%q" and a trailing "%". "%%" becomes "%" when formatting happens.
TEST(L10nFormat, ConsumesOnlyTheGivenArgumentsInOnePass) {
  const QLocale en("en");
  struct Case {
    QString format;
    QList<L10nArgument> arguments;
    QString expected;
  };
  const std::vector<Case> cases{
      {"Mag %@ een code voor %@?", {"agent", "Bank"}, "Mag agent een code voor Bank?"},
      // Argument texts are never read as formats.
      {"Mag %@ een code voor %@?", {"%@ %1$@ %d %%", "Bank %@"}, "Mag %@ %1$@ %d %% een code voor Bank %@?"},
      {"%1$@ vraagt om %2$@", {"%2$@", "x"}, "%2$@ vraagt om x"},
      {"%2$@ na %1$@", {"een", "twee"}, "twee na een"},
      // A specification without an argument stays as written; nothing beyond is read.
      {"%@ en %@ en %d", {"één"}, "één en %@ en %d"},
      {"%5$@", {"a"}, "%5$@"},
      {"100%% van %d", {7}, "100% van 7"},
      {"%d accounts", {12345}, "12345 accounts"},
      {"%ld · %lld · %i", {1, 2LL, -3}, "1 · 2 · -3"},
      {"%.2f", {1.5}, "1.50"},
      {"%03d|%-3d|%3d", {7, 7, 7}, "007|7  |  7"},
      {"%@", {42}, "42"},
      {"tekst %q blijft", {"x"}, "tekst %q blijft"},
      {"eindigt op %", {"x"}, "eindigt op %"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(L10n::format(c.format, c.arguments, en), c.expected) << c.format.toStdString();
  }
  // The locale decides the decimal separator: French and German write 2.5 as "2,5".
  EXPECT_EQ(L10n::format("%.1f", {2.5}, QLocale("fr")), "2,5");
  EXPECT_EQ(L10n::format("%.1f", {2.5}, QLocale("de")), "2,5");
  // "%@" with a number uses the locale's full formatting including grouping, so 1234.5 in Dutch
  // gives "1.234,5". "%d" with 12345 in English gives "12345" without any grouping.
  EXPECT_EQ(L10n::format("%@", {1234.5}, QLocale("nl")), "1.234,5");
}

// Gives one letter per argument position: "s" for %@, "i" for an integer conversion and "f" for a
// float. Positional specifications set their slot by index, so "%2$@ na %1$ld" gives "is", and an
// unused slot shows as "?". "%%" adds nothing.
TEST(L10nFormat, ArgumentKinds) {
  EXPECT_EQ(L10n::argumentKinds("geen"), "");
  EXPECT_EQ(L10n::argumentKinds("100%% klaar"), "");
  EXPECT_EQ(L10n::argumentKinds("%@ en %d"), "si");
  EXPECT_EQ(L10n::argumentKinds("%2$@ na %1$ld"), "is");
  EXPECT_EQ(L10n::argumentKinds("%.1f"), "f");
  EXPECT_EQ(L10n::argumentKinds("%2$@"), "?s");
}

// The empty preference set up by ScopedPreferences is replaced here, and each lookup follows the
// latest setLanguage.
TEST(L10nLookup, FollowsTheLanguagePreference) {
  ScopedPreferences preferences;
  preferences->setLanguage("fr");
  EXPECT_EQ(L10n::tr("Account verwijderd"), "Compte supprimé");
  preferences->setLanguage("de");
  EXPECT_EQ(L10n::tr("Account verwijderd"), "Konto gelöscht");
  preferences->setLanguage("nl");
  EXPECT_EQ(L10n::tr("Account verwijderd"), "Account verwijderd");
  // An unsupported preference gives English.
  preferences->setLanguage("pt");
  EXPECT_EQ(L10n::tr("Account verwijderd"), "Account deleted");

  // A missing key is its own text; with arguments it is the format.
  EXPECT_EQ(L10n::tr("Geen sleutel in een tabel"), "Geen sleutel in een tabel");
  EXPECT_EQ(L10n::tr("geen.sleutel %@", "x"), "geen.sleutel x");
  // Without arguments nothing is formatted.
  EXPECT_EQ(L10n::tr("50% en 100%% en %@"), "50% en 100%% en %@");
  EXPECT_EQ(L10n::tr("100%% en %@", "x"), "100% en x");

  // Numbers follow the language, not the system.
  preferences->setLanguage("fr");
  // The decimal separator follows the chosen language, not the system locale.
  EXPECT_EQ(L10n::tr("%.1f", 0.5), "0,5");
  preferences->setLanguage("en");
  EXPECT_EQ(L10n::tr("%.1f", 0.5), "0.5");
  EXPECT_EQ(L10n::tr("accounts.imported.count", 3), "Accounts imported: 3");

  // The argument "%1 %@ agent" is inserted literally, not expanded, in the translated question.
  const QString question = L10n::tr("approval.agent.question", "%1 %@ agent", "Bank");
  EXPECT_TRUE(question.contains("%1 %@ agent")) << question.toStdString();
  EXPECT_TRUE(question.contains("Bank"));
}

// A count takes the form its language gives it: the singular for one, in French
// for zero as well; the other counts keep the text's own form.
TEST(L10nLookup, CountedTextsTakeTheFormOfTheirCount) {
  struct Case {
    const char* code;
    const char* key;
    QList<L10nArgument> arguments;
    QString expected;
  };
  const std::vector<Case> cases{
      {"es", "agents.connected.count", {1LL}, "1 vinculado"},
      {"es", "agents.connected.count", {0LL}, "0 vinculados"},
      {"es", "agents.connected.count", {2LL}, "2 vinculados"},
      {"es", "agents.connected.heading", {1LL}, "1 vinculado"},
      {"es", "backups.visible.count", {1}, "1 visible"},
      {"es", "code.remaining.accessibility", {1, 30}, "Queda 1 de 30 segundos"},
      {"es", "code.remaining.accessibility", {2, 30}, "Quedan 2 de 30 segundos"},
      {"fr", "agents.connected.count", {0LL}, "0 associé"},
      {"fr", "agents.connected.count", {1LL}, "1 associé"},
      {"fr", "agents.connected.count", {2LL}, "2 associés"},
      {"fr", "agents.connected.heading", {1LL}, "1 associé"},
      {"fr", "backups.visible.count", {1}, "1 affichée"},
      {"fr", "code.remaining.accessibility", {1, 30}, "1 seconde restante sur 30"},
      // The callers choose ".other" for every count but 1; French writes 0 in the singular.
      {"fr", "keys.count.other", {0}, "0 clé"},
      {"fr", "keys.accessibility.other", {0}, "Pelmora, 0 clé"},
      {"fr", "agent.status.keys.other", {"Actif", 0LL}, "Actif · 0 clé"},
      {"fr", "keys.count.other", {5}, "5 clés"},
      {"es", "keys.count.other", {0}, "0 claves"},
      {"en", "agents.connected.count", {1LL}, "1 paired"},
      {"de", "agents.connected.count", {1LL}, "1 gekoppelt"},
      {"nl", "agents.connected.count", {1LL}, "1 gekoppeld"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(L10n::translate(c.code, c.key, c.arguments).toStdString(), c.expected.toStdString())
        << c.code << " " << c.key;
  }
}

TEST(L10nLookup, DateTimeUsesTheChosenLanguage) {
  ScopedPreferences preferences;
  const vostrand::Date date{1'800'000'000};  // 2027-01-15
  preferences->setLanguage("en");
  // The same instant is formatted under two preferences, and the results must differ between
  // English and German.
  const QString english = L10n::dateTime(date);
  preferences->setLanguage("de");
  const QString german = L10n::dateTime(date);
  EXPECT_TRUE(english.contains("2027")) << english.toStdString();
  EXPECT_TRUE(english.contains("Jan")) << english.toStdString();
  EXPECT_TRUE(german.contains("2027")) << german.toStdString();
  EXPECT_NE(english, german);
}

// ---------------------------------------------------------------------------
// Key coverage

struct KeyUse {
  // The key after unescaping, as the tables hold it.
  QString key;
  int arguments = -1;  // -1: a key looked up later (L10n::key), argument count unknown
  // Only the file's name, for failure messages.
  QString where;
};

QString unescape(const QString& literal) {
  QString out;
  for (qsizetype i = 0; i < literal.size(); ++i) {
    if (literal[i] == u'\\' && i + 1 < literal.size()) {
      const QChar next = literal[++i];
      if (next == u'n') {
        out.append(u'\n');
      } else if (next == u't') {
        out.append(u'\t');
      } else {
        out.append(next);
      }
    } else {
      out.append(literal[i]);
    }
  }
  return out;
}

// The number of arguments after the key, up to the call's closing parenthesis.
int countArguments(const QString& text, qsizetype at) {
  int depth = 0;
  int commas = 0;
  bool inString = false;
  for (qsizetype i = at; i < text.size(); ++i) {
    const QChar c = text[i];
    if (inString) {
      if (c == u'\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == u'"') {
        inString = false;
      }
      continue;
    }
    if (c == u'"') {
      inString = true;
    } else if (c == u'(' || c == u'{' || c == u'[') {
      ++depth;
    } else if (c == u')' || c == u'}' || c == u']') {
      // The first closing bracket with no matching opener is the one that ends the call.
      if (depth == 0) return commas;
      --depth;
    } else if (c == u',' && depth == 0) {
      ++commas;
    }
  }
  return commas;
}

// Only a call whose first argument is a string literal is matched; a key held in a variable is not
// found. Files that cannot be opened are skipped without any failure.
std::vector<KeyUse> keysUsedInSources() {
  std::vector<KeyUse> uses;
  const QString sources = QString::fromStdString((sourceDir() / "Sources" / "PelmoraApp").string());
  // Group 1 is "tr" or "key", and group 2 is the literal's body with its escapes still raw.
  static const QRegularExpression call(R"(L10n::(tr|key)\(\s*"((?:[^"\\]|\\.)*)\")");
  QDirIterator files(sources, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.readAll());
    auto matches = call.globalMatch(text);
    while (matches.hasNext()) {
      const auto match = matches.next();
      KeyUse use;
      use.key = unescape(match.captured(2));
      // For a key() use the count is -1, because it is looked up elsewhere with arguments this
      // scan cannot see.
      use.arguments = match.captured(1) == "tr" ? countArguments(text, match.capturedEnd(0)) : -1;
      use.where = QFileInfo(path).fileName();
      uses.push_back(use);
    }
  }
  return uses;
}

TEST(L10nTables, EveryKeyOfTheSourcesIsInEveryTableWithTheSameArguments) {
  const auto uses = keysUsedInSources();
  // This floor stops a wrong source path or a broken pattern from finding nothing and passing with
  // no checks at all.
  ASSERT_GT(uses.size(), 20u) << "no L10n::tr(\"…\") or L10n::key(\"…\") calls found";
  for (const auto& use : uses) {
    const QString keyKinds = L10n::argumentKinds(use.key);
    for (const QString& code : AppLanguage::supported()) {
      const auto* table = L10n::table(code);
      ASSERT_NE(table, nullptr) << code.toStdString();
      const auto found = table->constFind(use.key);
      if (found == table->constEnd()) {
        ADD_FAILURE() << "\"" << use.key.toStdString() << "\" (" << use.where.toStdString() << ") is missing from "
                      << code.toStdString() << ".json";
        continue;
      }
      const QString kinds = L10n::argumentKinds(*found);
      // A Dutch sentence key that is itself a format fixes the arguments; a dotted
      // key's arguments are those of its texts, which must agree across tables.
      const bool dotted = use.key.contains(u'.') && !use.key.contains(u' ') && !use.key.contains(u'%');
      const QString expected = dotted ? L10n::argumentKinds(L10n::table("nl")->value(use.key)) : keyKinds;
      EXPECT_EQ(kinds, expected) << "\"" << use.key.toStdString() << "\" in " << code.toStdString()
                                 << ".json takes other arguments";
      if (use.arguments >= 0) {
        // The size counts "?" gaps as well, so it is the number of argument positions the text
        // expects, compared with the commas counted at the call.
        EXPECT_EQ(kinds.size(), use.arguments)
            << "\"" << use.key.toStdString() << "\" is called with " << use.arguments << " arguments in "
            << use.where.toStdString() << " but " << code.toStdString() << ".json takes " << kinds.size();
      }
    }
  }
}

// The own form of a count ("key#one") stands beside the text it replaces, in a
// plural category of its language, and takes the same arguments.
TEST(L10nTables, EveryFormOfACountBelongsToItsTextAndItsLanguage) {
  for (const QString& code : AppLanguage::supported()) {
    const auto* table = L10n::table(code);
    ASSERT_NE(table, nullptr) << code.toStdString();
    std::set<QString> categories;
    for (std::int64_t count : {0, 1, 2, 3, 5, 11, 21, 101, 1'000'000}) {
      categories.insert(L10n::pluralCategory(code, count));
    }
    for (auto entry = table->constBegin(); entry != table->constEnd(); ++entry) {
      const qsizetype hash = entry.key().lastIndexOf(u'#');
      if (hash < 0) continue;
      const QString base = entry.key().left(hash);
      const QString category = entry.key().mid(hash + 1);
      const std::string where = code.toStdString() + ".json \"" + entry.key().toStdString() + "\"";
      ASSERT_TRUE(table->contains(base)) << where << " has no text beside it";
      EXPECT_TRUE(categories.count(category) == 1 && category != "other") << where << ": no category of the language";
      EXPECT_EQ(L10n::argumentKinds(entry.value()), L10n::argumentKinds(table->value(base))) << where;
      EXPECT_TRUE(L10n::argumentKinds(entry.value()).contains(u'i')) << where << " counts nothing";
    }
  }
}

// The settings and the agents page count the same paired agents: in the same words.
TEST(L10nTables, PairedAgentsAreCountedAlikeOnBothPages) {
  for (const QString& code : AppLanguage::supported()) {
    // 0, 1 and 2 cover the singular and plural choices of every supported language, including
    // French's singular zero.
    for (long long count : {0LL, 1LL, 2LL}) {
      EXPECT_EQ(L10n::translate(code, "agents.connected.count", {count}).toStdString(),
                L10n::translate(code, "agents.connected.heading", {count}).toStdString())
          << code.toStdString() << " " << count;
    }
  }
}

// A count is written out in the form it needs, never hedged as "associé(s)".
TEST(L10nTables, NoTextHedgesAPlural) {
  // Matches a letter directly followed by a plural ending in parentheses, such as "associé(s)",
  // "Konto(en)" or "Compte(x)".
  const QRegularExpression hedge(R"(\p{L}\((s|e|es|en|n|x|nen)\))");
  for (const QString& code : AppLanguage::supported()) {
    const auto* table = L10n::table(code);
    ASSERT_NE(table, nullptr) << code.toStdString();
    for (auto entry = table->constBegin(); entry != table->constEnd(); ++entry) {
      EXPECT_FALSE(entry.value().contains(hedge))
          << code.toStdString() << ".json: \"" << entry.value().toStdString() << "\" (key \"" << entry.key().toStdString()
          << "\")";
    }
  }
}

// French sets a narrow no-break space (U+202F) before ? ! ; and a colon, and inside
// « »: with an ordinary space the mark can wrap to a line of its own.
TEST(L10nTables, FrenchBindsItsMarksToTheirWords) {
  const QChar narrow(0x202F);
  const auto* table = L10n::table("fr");
  ASSERT_NE(table, nullptr);
  for (auto entry = table->constBegin(); entry != table->constEnd(); ++entry) {
    const QString& text = entry.value();
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar c = text[i];
      // A colon in an address or a time ("postgres://", "12:30") is no punctuation mark.
      const bool colon = c == u':' && (i + 1 == text.size() || text[i + 1].isSpace());
      if (QStringView(u"?!;»").contains(c) || colon) {
        // A mark at the very start of a text fails, because nothing can precede it.
        EXPECT_TRUE(i > 0 && text[i - 1] == narrow)
            << "before \"" << QString(c).toStdString() << "\" in \"" << text.toStdString() << "\"";
      }
      if (c == u'«') {
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == narrow) << "after « in \"" << text.toStdString() << "\"";
      }
    }
  }
}

// The access tab tells how to turn agent access on: with the entry of the code
// card's menu, by the name that entry has, behind the card's chevron.
TEST(L10nTables, TheAgentAccessNoteNamesWhatTheCardShows) {
  for (const QString& code : AppLanguage::supported()) {
    // The Dutch key contains ⋯, but every table's text, the Dutch one included, must use the
    // chevron ⌄ and name the menu entry as that entry's own text reads.
    const QString note = L10n::translate(code, "Zet agenttoegang eerst aan via ⋯ bij de code.", {});
    EXPECT_TRUE(note.contains(L10n::translate(code, "Agent-toegang toestaan", {}))) << note.toStdString();
    EXPECT_TRUE(note.contains(u'⌄')) << note.toStdString();
    EXPECT_FALSE(note.contains(u'⋯')) << note.toStdString();
  }
}

// The whole file must parse as JSON. Then each line other than a brace, with any trailing comma
// dropped and wrapped in braces, must parse alone as exactly one key, so a value spread over
// several lines fails.
TEST(L10nTables, AreFlatSortedObjectsWithOneKeyPerLine) {
  const auto directory = sourceDir() / "Resources" / "Localization";
  for (const QString& code : AppLanguage::supported()) {
    QFile file(QString::fromStdString((directory / (code.toStdString() + ".json")).string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << code.toStdString();
    const QByteArray bytes = file.readAll();
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(bytes, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << code.toStdString() << ": " << error.errorString().toStdString();
    ASSERT_TRUE(document.isObject());
    const QList<QByteArray> lines = bytes.split('\n');
    std::string previous;
    int keys = 0;
    for (const QByteArray& line : lines) {
      const QByteArray trimmed = line.trimmed();
      if (trimmed.isEmpty() || trimmed == "{" || trimmed == "}") continue;
      ++keys;
      const auto object = QJsonDocument::fromJson("{" + (trimmed.endsWith(',') ? trimmed.chopped(1) : trimmed) + "}");
      ASSERT_TRUE(object.isObject() && object.object().size() == 1)
          << code.toStdString() << ".json: not one key per line: " << trimmed.toStdString();
      const std::string key = object.object().begin().key().toStdString();
      // std::string comparison orders by UTF-8 bytes, and strictly, so a repeated key fails here
      // as well.
      EXPECT_LT(previous, key) << code.toStdString() << ".json is not sorted at \"" << key
                               << "\" (run scripts/l10n-sort.py)";
      previous = key;
    }
    // QJsonDocument keeps only one entry for a repeated key, so a duplicate would also make the
    // line count exceed the object's size.
    EXPECT_EQ(keys, document.object().size()) << code.toStdString();
  }
}

// Texts written for the other platform, or naming the code's own parts, have
// no place in any language: the tray is no menu bar, the keyring no Keychain,
// and the user knows no broker, error classes or wire codes.
TEST(L10nTables, NoTextNamesTheOtherPlatformOrAnInternalName) {
  struct Word {
    const char* what;
    QRegularExpression pattern;
  };
  // "\w+Error" catches type names, "[a-z]+_[a-z_]+" catches snake_case wire codes such as
  // request_expired, and "-2[56]\d{3}" catches five-digit negative status numbers like -25291 or
  // -26000.
  const std::vector<Word> words{
      {"the other platform", QRegularExpression(R"(\bMac\b|macOS|Finder|Touch ID|Apple|iCloud|Launchpad|Spotlight|⌘)")},
      {"its keychain", QRegularExpression(R"(keychain|sleutelhanger|llavero|Schlüsselbundverwaltung)",
                                          QRegularExpression::CaseInsensitiveOption)},
      {"its menu bar", QRegularExpression(R"(menu ?bar|menubalk|barre des menus|Menüleiste|barra de menús)",
                                          QRegularExpression::CaseInsensitiveOption)},
      {"its settings and folders",
       QRegularExpression(R"(System ?(Settings|Preferences)|Systeeminstellingen|Systemeinstellungen|Réglages Système|)"
                          R"(Ajustes del Sistema|Programma’s|Applications folder|\bDock\b)")},
      {"an internal name", QRegularExpression(R"(\b\w+Error\b|\b[a-z]+_[a-z_]+\b|socketfout)")},
      {"the broker", QRegularExpression(R"(broker)", QRegularExpression::CaseInsensitiveOption)},
      {"a raw status code", QRegularExpression(R"(-2[56]\d{3})")},
  };
  for (const QString& code : AppLanguage::supported()) {
    const auto* table = L10n::table(code);
    ASSERT_NE(table, nullptr) << code.toStdString();
    for (auto entry = table->constBegin(); entry != table->constEnd(); ++entry) {
      for (const Word& word : words) {
        EXPECT_FALSE(entry.value().contains(word.pattern))
            << code.toStdString() << ".json names " << word.what << " in \"" << entry.value().toStdString()
            << "\" (key \"" << entry.key().toStdString() << "\")";
      }
    }
  }
}

// The core's errors carry Dutch sentences that the window looks up when it
// shows them; each must be in every table, or it stays Dutch.
TEST(L10nTables, EveryErrorTextOfTheCoreIsInEveryTable) {
  // Each case is named explicitly, so a case later added to one of these enums is checked only
  // once it is listed here.
  std::vector<std::string> texts;
  for (auto kind : {vostrand::VaultError::corruptData, vostrand::VaultError::accountNotFound,
                    vostrand::VaultError::migrationVerificationFailed,
                    vostrand::VaultError::identityChangeRequiresNewAccount, vostrand::VaultError::auditIntegrityFailed}) {
    texts.push_back(vostrand::VaultError(kind).errorDescription());
  }
  for (auto kind : {vostrand::TOTPError::invalidSecret, vostrand::TOTPError::invalidURI,
                    vostrand::TOTPError::invalidParameters}) {
    texts.push_back(vostrand::TOTPError(kind).errorDescription());
  }
  for (auto kind : {vostrand::GoogleMigrationError::invalidLink, vostrand::GoogleMigrationError::invalidPayload,
                    vostrand::GoogleMigrationError::unsupportedVersion,
                    vostrand::GoogleMigrationError::noSupportedAccounts}) {
    texts.push_back(vostrand::GoogleMigrationError(kind).errorDescription());
  }
  for (auto kind : {vostrand::CloudBackupError::invalidRecoveryKey, vostrand::CloudBackupError::unsupportedVersion,
                    vostrand::CloudBackupError::invalidBackup, vostrand::CloudBackupError::backupTooLarge}) {
    texts.push_back(vostrand::CloudBackupError(kind).errorDescription());
  }
  for (auto kind : {vostrand::UpdateError::invalidFeed, vostrand::UpdateError::invalidManifest,
                    vostrand::UpdateError::invalidSignature, vostrand::UpdateError::unsupportedSystem,
                    vostrand::UpdateError::downloadFailed, vostrand::UpdateError::checksumMismatch}) {
    texts.push_back(vostrand::UpdateError(kind).errorDescription());
  }
  // Only the updater meets a running application; it writes its own file.
  for (auto kind : {vostrand::UpdateInstallationError::invalidBundle,
                    vostrand::UpdateInstallationError::signatureMismatch,
                    vostrand::UpdateInstallationError::notWritable}) {
    texts.push_back(vostrand::UpdateInstallationError(kind).errorDescription());
  }
  for (const std::string& text : texts) {
    for (const QString& code : AppLanguage::supported()) {
      // The check is on the key alone, and one missing table is reported per text and language.
      EXPECT_TRUE(L10n::table(code)->contains(QString::fromStdString(text)))
          << code.toStdString() << ".json lacks \"" << text << "\"";
    }
  }
}

}  // namespace
}  // namespace pelmora::testing
