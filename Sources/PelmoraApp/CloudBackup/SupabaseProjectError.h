/*
 * Carries one of seven Supabase failure kinds as an error whose message is that kind's
 * localisation key. The constructor builds the message once through description(). Callers branch
 * on kind() and compare errors by kind alone.
 */
#pragma once

#include "PelmoraApp/Model/L10n.h"
#include "VostrandCore/Foundation/Error.h"

namespace pelmora {

class SupabaseProjectError : public vostrand::Error {
 public:
  enum Case { invalidToken, forbidden, rateLimited, invalidInput, invalidResponse, unavailable, projectNotReady };

  explicit SupabaseProjectError(Case kind) : Error(description(kind)), kind_(kind) {}
  Case kind() const { return kind_; }
  bool operator==(const SupabaseProjectError& other) const { return kind_ == other.kind_; }

  // Each case returns a key wrapped by L10n::key. A value outside the enumeration falls through to
  // an empty string.
  static const char* description(Case kind) {
    switch (kind) {
      case invalidToken: return L10n::key("Het Supabase-token is ongeldig of verlopen.");
      case forbidden: return L10n::key("Dit token heeft geen toegang tot deze organisatie of mist projectrechten.");
      case rateLimited: return L10n::key("Supabase verwerkt te veel aanvragen. Probeer het later opnieuw.");
      case invalidInput: return L10n::key("Controleer projectnaam, organisatie en databasewachtwoord.");
      case invalidResponse: return L10n::key("Supabase gaf geen bruikbare projectgegevens terug.");
      case unavailable: return L10n::key("Supabase is tijdelijk niet bereikbaar.");
      case projectNotReady: return L10n::key("Het project is nog niet actief. Probeer de verbinding straks opnieuw.");
    }
    return "";
  }

 private:
  Case kind_;
};

}  // namespace pelmora
