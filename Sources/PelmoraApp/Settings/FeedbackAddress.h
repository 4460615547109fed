#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

namespace pelmora::FeedbackAddress {

// The developer's site that serves the feedback page.
inline constexpr char kHost[] = "pelmora.org";
// Where the overview's donation link leads.
inline constexpr char kDonationURL[] = "https://pelmora.org/donate/";

// The feedback page for an interface language ("nl" has the page without a
// language folder, every other language the English one), carrying the
// running version, build and system version as query items.
QUrl url(const QString& languageCode, const QString& version, std::int64_t build, const QString& systemVersion);

// The distribution's version from the text of an os-release file: the numbers
// of VERSION_ID as major.minor.patch ("12" gives "12.0.0", "22.04" gives
// "22.4.0"); "0.0.0" when it has none.
QString systemVersion(const QString& osRelease);
// The same for the running system (/etc/os-release, else /usr/lib/os-release).
QString systemVersion();

}  // namespace pelmora::FeedbackAddress
