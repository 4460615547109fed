#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "VostrandCore/Foundation/Date.h"

// Every text the user sees goes through L10n. The calling convention, which the
// key-coverage test relies on: a key is written as ONE string literal, either as the
// first argument of L10n::tr (looked up now) or inside L10n::key (a key stored now
// and looked up later, such as a notice or a verification reason). Dutch sentences
// are their own keys; dotted keys ("accounts.imported.count") name format strings.
namespace pelmora {

// One format argument: a whole number, a number or a text.
class L10nArgument {
 public:
  L10nArgument(int value) : value_(static_cast<std::int64_t>(value)) {}
  L10nArgument(long value) : value_(static_cast<std::int64_t>(value)) {}
  L10nArgument(long long value) : value_(static_cast<std::int64_t>(value)) {}
  L10nArgument(unsigned value) : value_(static_cast<std::int64_t>(value)) {}
  L10nArgument(unsigned long value) : value_(static_cast<std::int64_t>(value)) {}
  L10nArgument(double value) : value_(value) {}
  L10nArgument(const QString& value) : value_(value) {}
  L10nArgument(const char* value) : value_(QString::fromUtf8(value)) {}
  L10nArgument(const std::string& value) : value_(QString::fromStdString(value)) {}

  const std::variant<std::int64_t, double, QString>& value() const { return value_; }

 private:
  std::variant<std::int64_t, double, QString> value_;
};

namespace L10n {

// Marks a literal as a key of the string tables that is looked up later.
constexpr const char* key(const char* text) { return text; }

// The text of `key` in the chosen language, the key itself when no table has it.
// Without arguments the text comes back exactly as stored; with arguments it is a
// printf-style format (%@ text, %d integer, %f number, %1$@ positional, %% per cent),
// formatted in that language's locale.
//
// A counted text takes the form its count needs in the table's language: beside
// "key" a table may hold "key#one", "key#few", "key#many" (any plural category of
// that language), used when the first whole-number argument falls in that category;
// "key" itself is the form for every other count. So Spanish writes "1 vinculado"
// and "2 vinculados", and French "0 clé" as well as "1 clé".
QString trWithArguments(const QString& key, const QList<L10nArgument>& arguments);

inline QString tr(const QString& key) { return trWithArguments(key, {}); }

template <typename... Arguments>
QString tr(const QString& key, Arguments&&... arguments) {
  return trWithArguments(key, QList<L10nArgument>{L10nArgument(std::forward<Arguments>(arguments))...});
}

// The same lookup for an explicit language code.
QString translate(const QString& code, const QString& key, const QList<L10nArgument>& arguments);

// A date as medium date and short time in the chosen language, in the system's time zone.
QString dateTime(vostrand::Date date);
// The time of day alone (hours and minutes) in the chosen language, in the system's time zone.
QString time(vostrand::Date date);

// The same for many dates with one formatter (creating one is the costly part):
// the language and time zone are those at its creation.
class TimeOfDay {
 public:
  TimeOfDay();
  ~TimeOfDay();
  TimeOfDay(const TimeOfDay&) = delete;
  TimeOfDay& operator=(const TimeOfDay&) = delete;

  QString operator()(vostrand::Date date) const;

 private:
  struct Formatter;
  std::unique_ptr<Formatter> formatter_;
};

// The plural category of a whole number by the rules of a language: "zero", "one",
// "two", "few", "many" or "other" ("other" for a language without rules).
QString pluralCategory(const QString& code, std::int64_t count);

// The pure formatter: fills the conversion specifications of `format` with the
// arguments in one pass. Argument texts are inserted as they are and never read as
// formats; a specification without a matching argument is left as written.
QString format(const QString& format, const QList<L10nArgument>& arguments, const QLocale& locale);

// The kinds of the arguments a format string takes, by argument position: 's' text,
// 'i' integer, 'f' number. Empty when it takes none.
QString argumentKinds(const QString& format);

// The string table of a language code, or none when it cannot be read.
const QHash<QString, QString>* table(const QString& code);

}  // namespace L10n
}  // namespace pelmora
