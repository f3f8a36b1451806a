#pragma once

#include <QtCore/QString>

namespace Rureva {

// Which AI service region ("FRA", "US" or "CN") serves a country.
class CountryRegion {
 public:
  // Never empty; unknown codes give "FRA".
  static QString GetRegionByCountryCode(const QString& countryCode);
  // The ISO 3166-1 alpha-2 code of the system locale's territory.
  static QString GetLocalCountryCode();

  CountryRegion() = delete;
};

}  // namespace Rureva
