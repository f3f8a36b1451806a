#include "airecording/helper/country_region.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

namespace Rureva {

namespace {

const QHash<QString, QString>& CountryRegionTable() {
  static const QHash<QString, QString> table = [] {
    const char* fra =
        "AD AE AF AL AM AO AQ AS AT AU AX AZ BA BD BE BF BG BH BI BJ BN BQ BT BW BY CC CD CF CG "
        "CH CI CK CM CV CX CY CZ DE DJ DK DZ EE EG EH ER ES ET FI FJ FM FO FR GA GB GE GG GH GI "
        "GL GM GN GQ GR GU GW HK HR HU ID IE IL IM IN IO IQ IR IS IT JE JO JP KE KG KH KI KM KP "
        "KR KW KZ LA LB LI LK LR LS LT LU LV LY MA MC MD ME MG MH MK ML MM MN MO MP MR MT MU MV "
        "MW MY MZ NA NC NE NF NG NL NO NP NR NU NZ OM PF PG PH PK PL PN PS PT PW QA RE RO RS RU "
        "RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SS ST SY SZ TD TF TG TH TJ TK TL TM TN TO "
        "TR TV TW TZ UA UG UZ VA VN VU WF WS YE YT ZA ZM ZW";
    const char* us =
        "AG AI AR AW BB BL BM BO BR BS BZ CA CL CO CR CU CW DM DO EC FK GD GF GP GS GT GY HN HT "
        "JM KN KY LC MF MQ MS MX NI PA PE PM PR PY SR SV SX TC TT UM US UY VC VE VG VI";
    QHash<QString, QString> t;
    for (const QString& c : QString(fra).split(' ', Qt::SkipEmptyParts)) t.insert(c, "FRA");
    for (const QString& c : QString(us).split(' ', Qt::SkipEmptyParts)) t.insert(c, "US");
    t.insert("CN", "CN");
    return t;
  }();
  return table;
}

}  // namespace

QString CountryRegion::GetRegionByCountryCode(const QString& countryCode) {
  return CountryRegionTable().value(countryCode.trimmed().toUpper(), QStringLiteral("FRA"));
}

QString CountryRegion::GetLocalCountryCode() {
  return QLocale::territoryToCode(QLocale::system().territory());
}

}  // namespace Rureva
