/*
 * Looks up user-visible texts in per-language JSON tables compiled in as resources, and fills
 * printf-style formats with typed arguments. translate picks a table, falling back to the system
 * language's table when the chosen one cannot be read. When there are arguments it picks a plural
 * form by the first whole-number argument, then runs format, which parses each specification and
 * renders its argument in the chosen locale. Tables and plural rules are cached per language code
 * behind their own mutexes, so lookups may run on several threads. Dates and times go through ICU
 * formatters, with QLocale as the fallback.
 */
#include "PelmoraApp/Model/L10n.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>

#include "PelmoraApp/Model/AppLanguage.h"

// The tables are compiled into the static model library; its resource
// initialiser has to be named once from outside any namespace.
static void initLocalizationResources() { Q_INIT_RESOURCE(Localization); }

namespace pelmora::L10n {
namespace {

// width and precision are -1 when the specification leaves them out.
struct Specification {
  qsizetype end = 0;          // index after the conversion character
  int position = 0;           // 1-based explicit position, 0 for the next argument
  QString flags;
  int width = -1;
  int precision = -1;
  QChar conversion;           // '%' for a literal per cent sign
};

// Reads one conversion specification starting at the '%' at `start`; none when the
// text there is not one (it is then copied as written).
std::optional<Specification> parseSpecification(const QString& text, qsizetype start) {
  Specification spec;
  qsizetype i = start + 1;
  const qsizetype n = text.size();
  // Reads ASCII digits only, so other Unicode digits end the number. It returns -1 when there is
  // none and caps the value at 9999, so a long digit run cannot overflow.
  auto digits = [&](qsizetype& at) {
    int value = 0;
    qsizetype begin = at;
    while (at < n && text[at].isDigit() && text[at].unicode() < 128) {
      value = std::min(value * 10 + (text[at].unicode() - '0'), 9999);
      ++at;
    }
    return at > begin ? value : -1;
  };
  // "%%" is recognised before anything else, so "%5%" is not a literal per cent sign but falls
  // through and fails the conversion check below.
  if (i < n && text[i] == u'%') {
    spec.conversion = u'%';
    spec.end = i + 1;
    return spec;
  }
  // Positional argument "n$".
  {
    qsizetype at = i;
    const int value = digits(at);
    // "%2$@" gives position 2. Without the '$', as in "%2d", the digits are read again below as a
    // width, since `i` was not moved.
    if (value > 0 && at < n && text[at] == u'$') {
      spec.position = value;
      i = at + 1;
    }
  }
  while (i < n && QStringLiteral("-+ #0'").contains(text[i])) spec.flags.append(text[i++]);
  spec.width = digits(i);
  if (i < n && text[i] == u'.') {
    ++i;
    // A '.' with no digits, as in "%.f", means precision 0.
    spec.precision = std::max(digits(i), 0);
  }
  while (i < n && QStringLiteral("hlqLzjt").contains(text[i])) ++i;
  if (i >= n) return std::nullopt;
  const QChar c = text[i];
  // An unknown conversion such as "%k" gives none, and format then copies the '%' and carries on
  // from the next character. Example "%2$05.1f": position 2, flags "0", width 5, precision 1,
  // conversion 'f'.
  if (!QStringLiteral("@sdiuxXofFeEgGc").contains(c)) return std::nullopt;
  spec.conversion = c;
  spec.end = i + 1;
  return spec;
}

// Every conversion that is neither text nor floating point, such as d, u, x, o and c, counts as an
// integer.
char kindOf(QChar conversion) {
  switch (conversion.unicode()) {
    case '@': case 's': return 's';
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': return 'f';
    default: return 'i';
  }
}

// Zero padding goes after a leading sign and is ignored for text or when '-' asks for left
// alignment. Example: "-3" with "%05d" becomes "-0003"; with "%-5d" it becomes "-3   ".
QString pad(QString text, const Specification& spec) {
  if (spec.width > 0 && text.size() < spec.width) {
    const bool left = spec.flags.contains(u'-');
    const bool zero = spec.flags.contains(u'0') && !left && kindOf(spec.conversion) != 's';
    const qsizetype missing = spec.width - text.size();
    if (left) {
      text.append(QString(missing, u' '));
    } else if (zero) {
      const qsizetype sign = (text.startsWith(u'-') || text.startsWith(u'+')) ? 1 : 0;
      text.insert(sign, QString(missing, u'0'));
    } else {
      text.prepend(QString(missing, u' '));
    }
  }
  return text;
}

// Converts the argument to the kind its conversion expects. An integer shown as text uses the
// locale's grouping, while %d and %f output has none.
QString render(const Specification& spec, const L10nArgument& argument, const QLocale& locale) {
  const auto& value = argument.value();
  const char kind = kindOf(spec.conversion);
  QString out;
  if (kind == 's') {
    if (const auto* text = std::get_if<QString>(&value)) {
      out = *text;
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      out = locale.toString(static_cast<qlonglong>(*integer));
    } else {
      out = locale.toString(std::get<double>(value), 'g', QLocale::FloatingPointShortest);
    }
    // For text the precision cuts the result to that many characters, so "%.3@" with "abcdef"
    // gives "abc".
    if (spec.precision >= 0) out = out.left(spec.precision);
  } else if (kind == 'i') {
    std::int64_t number = 0;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      number = *integer;
    } else if (const auto* real = std::get_if<double>(&value)) {
      // A real number in an integer slot is truncated toward zero, clamped to about ±9.2e18 to
      // stay within int64, and becomes 0 when NaN or infinite.
      number = std::isfinite(*real) ? static_cast<std::int64_t>(std::clamp(*real, -9.2e18, 9.2e18)) : 0;
    } else {
      // The text is returned without padding, since this return skips pad.
      return std::get<QString>(value);  // a text where a number was expected stays a text
    }
    switch (spec.conversion.unicode()) {
      // Negative numbers are shown as their 64-bit two's complement, so -1 with %x gives sixteen
      // 'f's.
      case 'x': out = QString::number(static_cast<qulonglong>(number), 16); break;
      case 'X': out = QString::number(static_cast<qulonglong>(number), 16).toUpper(); break;
      case 'o': out = QString::number(static_cast<qulonglong>(number), 8); break;
      case 'c': out = QString(QChar(static_cast<char16_t>(number & 0xFFFF))); break;
      default:
        out = QString::number(static_cast<qlonglong>(number));
        if (spec.flags.contains(u'+') && number >= 0) out.prepend(u'+');
    }
  } else {
    double number = 0;
    if (const auto* real = std::get_if<double>(&value)) {
      number = *real;
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      number = static_cast<double>(*integer);
    } else {
      return std::get<QString>(value);
    }
    // With no precision given, six decimals are used, as in printf: 1.5 with %f gives "1.500000".
    const int precision = spec.precision >= 0 ? spec.precision : 6;
    const char format = static_cast<char>(spec.conversion.toLower().unicode());
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    out = plain.toString(number, format == 'f' ? 'f' : format, precision);
    // An upper-case conversion upper-cases the whole result, so %E writes "1.500000E+03".
    if (spec.conversion.isUpper()) out = out.toUpper();
    if (spec.flags.contains(u'+') && number >= 0) out.prepend(u'+');
  }
  return pad(out, spec);
}

// Separate locks mean a table load and a plural-rule lookup never wait for each other.
QMutex tableMutex;
QMutex pluralMutex;

// Copies the UTF-16 buffer directly, which relies on QChar and ICU's UChar both being 16-bit code
// units.
QString fromICU(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The form of a counted text for its first whole-number argument: the table's
// "key#category" entry when it has one, the text of `key` otherwise.
QString countedForm(const QHash<QString, QString>& strings, const QString& code, const QString& key,
                    const QString& text, const QList<L10nArgument>& arguments) {
  // Only an int64 argument counts as a count, so a double argument never selects a plural form.
  for (const L10nArgument& argument : arguments) {
    if (const auto* count = std::get_if<std::int64_t>(&argument.value())) {
      return strings.value(key + u'#' + pluralCategory(code, *count), text);
    }
  }
  return text;
}

}  // namespace

QString format(const QString& text, const QList<L10nArgument>& arguments, const QLocale& locale) {
  QString out;
  out.reserve(text.size());
  // Positional and sequential specifications use separate counters: "%2$@ %@" takes argument 2 and
  // then argument 1.
  qsizetype next = 0;  // index of the next sequential argument
  qsizetype i = 0;
  while (i < text.size()) {
    const qsizetype percent = text.indexOf(u'%', i);
    if (percent < 0) {
      out.append(QStringView(text).mid(i));
      break;
    }
    out.append(QStringView(text).mid(i, percent - i));
    const auto spec = parseSpecification(text, percent);
    // A '%' that starts no valid specification is copied and scanning resumes just after it, so
    // the text that follows is still scanned.
    if (!spec) {
      out.append(u'%');
      i = percent + 1;
      continue;
    }
    if (spec->conversion == u'%') {
      out.append(u'%');
    } else {
      const qsizetype index = spec->position > 0 ? spec->position - 1 : next++;
      if (index < arguments.size()) {
        out.append(render(*spec, arguments[index], locale));
      } else {
        // With too few arguments the specification stays in the output exactly as written, for
        // example "%d" when the list is empty.
        out.append(QStringView(text).mid(percent, spec->end - percent));
      }
    }
    i = spec->end;
  }
  return out;
}

// Uses the same parsing and numbering as format, so the two always agree on which argument a
// specification takes.
QString argumentKinds(const QString& text) {
  std::map<int, char> kinds;
  int next = 0;
  qsizetype i = 0;
  while ((i = text.indexOf(u'%', i)) >= 0) {
    const auto spec = parseSpecification(text, i);
    if (!spec) {
      ++i;
      continue;
    }
    if (spec->conversion != u'%') {
      const int index = spec->position > 0 ? spec->position - 1 : next++;
      kinds[index] = kindOf(spec->conversion);
    }
    i = spec->end;
  }
  QString out;
  int expected = 0;
  for (const auto& [index, kind] : kinds) {
    // Example: "%2$d" alone gives "?i", and "%2$@ %1$d" gives "is". If two specifications share a
    // position, the later one decides its kind.
    while (expected < index) {
      out.append(u'?');  // a position that no specification uses
      ++expected;
    }
    out.append(QChar::fromLatin1(kind));
    ++expected;
  }
  return out;
}

const QHash<QString, QString>* table(const QString& code) {
  // Every code is cached, including one that failed as a null entry, so a missing or broken table
  // is read only once.
  static std::map<QString, std::unique_ptr<QHash<QString, QString>>> tables;
  QMutexLocker lock(&tableMutex);
  if (auto found = tables.find(code); found != tables.end()) return found->second.get();
  // The resource initialiser runs once, on the first lookup that misses the cache, while the mutex
  // is held.
  static const bool initialised = (initLocalizationResources(), true);
  (void)initialised;
  std::unique_ptr<QHash<QString, QString>> loaded;
  QFile file(QStringLiteral(":/Localization/%1.json").arg(code));
  // Only supported codes are opened, so an arbitrary code never reaches the resource path.
  // Non-string members of the JSON object are skipped.
  if (AppLanguage::supported().contains(code) && file.open(QIODevice::ReadOnly)) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
      loaded = std::make_unique<QHash<QString, QString>>();
      const QJsonObject object = document.object();
      for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) loaded->insert(it.key(), it.value().toString());
      }
    }
  }
  auto* result = loaded.get();
  // The pointer stays valid after the lock is released, because the map keeps each hash and no
  // entry is ever removed.
  tables.emplace(code, std::move(loaded));
  return result;
}

QString pluralCategory(const QString& code, std::int64_t count) {
  // Never destroyed: a pool thread may still format a text while the exit handlers run.
  static auto& rules = *new std::map<QString, std::unique_ptr<icu::PluralRules>>;
  QMutexLocker lock(&pluralMutex);
  auto found = rules.find(code);
  // Like the tables, a failed ICU lookup is cached as null, and every count in that language then
  // falls into "other".
  if (found == rules.end()) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(code.toLatin1().constData());
    std::unique_ptr<icu::PluralRules> made(icu::PluralRules::forLocale(locale, status));
    if (U_FAILURE(status)) made.reset();
    found = rules.emplace(code, std::move(made)).first;
  }
  if (!found->second) return QStringLiteral("other");
  return fromICU(found->second->select(static_cast<double>(count)));
}

QString translate(const QString& code, const QString& key, const QList<L10nArgument>& arguments) {
  QString tableCode = code;
  const QHash<QString, QString>* strings = table(code);
  if (!strings) {
    // The chosen language has no readable table: the system's language decides.
    tableCode = AppLanguage::resolvedCode(QStringLiteral("system"), AppLanguage::systemPreferredLanguages());
    strings = table(tableCode);
  }
  const QString text = strings ? strings->value(key, key) : key;
  if (arguments.isEmpty()) return text;
  // The grammar of a count is the table's; the numbers are written in the chosen language.
  const QString form = strings ? countedForm(*strings, tableCode, key, text, arguments) : text;
  return format(form, arguments, QLocale(code));
}

QString trWithArguments(const QString& key, const QList<L10nArgument>& arguments) {
  return translate(AppLanguage::currentCode(), key, arguments);
}

QString dateTime(vostrand::Date date) {
  const QString code = AppLanguage::currentCode();
  const icu::Locale locale(code.toLatin1().constData());
  std::unique_ptr<icu::DateFormat> formatter(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
  // Without an ICU formatter for the code, QLocale's short format is used instead.
  if (!formatter) return QLocale(code).toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.secondsSince1970)), QLocale::ShortFormat);
  icu::UnicodeString text;
  // ICU takes milliseconds since 1970 as a double, hence the factor of 1000.
  formatter->format(date.secondsSince1970 * 1000.0, text);
  return fromICU(text);
}

struct TimeOfDay::Formatter {
  QString code;
  std::unique_ptr<icu::DateFormat> format;
};

// The language is fixed at construction, so a TimeOfDay kept across a language change goes on
// using the old one.
TimeOfDay::TimeOfDay() : formatter_(std::make_unique<Formatter>()) {
  formatter_->code = AppLanguage::currentCode();
  const icu::Locale locale(formatter_->code.toLatin1().constData());
  formatter_->format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
}

TimeOfDay::~TimeOfDay() = default;

// Falls back to QLocale's short time when ICU could not create a formatter for the code.
QString TimeOfDay::operator()(vostrand::Date date) const {
  if (!formatter_->format) {
    return QLocale(formatter_->code)
        .toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.secondsSince1970)).time(),
                  QLocale::ShortFormat);
  }
  icu::UnicodeString text;
  formatter_->format->format(date.secondsSince1970 * 1000.0, text);
  return fromICU(text);
}

// Builds a new formatter for every call; TimeOfDay should be used directly for many dates.
QString time(vostrand::Date date) { return TimeOfDay()(date); }

}  // namespace pelmora::L10n
