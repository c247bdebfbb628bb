#pragma once

// Reading the internet date-time form that servers write: full date with
// dashes, "T", full time with colons, optional fractional seconds and a zone
// of "Z" or "±hh:mm". Qt's own ISO reader also takes a bare date, a time
// without zone or a comma fraction; a stamp in any of those is not one the
// services write, so it is refused here.

#include <QDateTime>
#include <QString>

#include <optional>

namespace velmora::InternetTime {

// The instant, or no value when the text is not exactly that form or names
// no real date and time.
std::optional<QDateTime> parse(const QString& text);

}  // namespace velmora::InternetTime
