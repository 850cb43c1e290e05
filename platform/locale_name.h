#pragma once

// What a POSIX locale's name says of the terminal it was chosen for.

#include <string_view>

#include "platform/device.h"

namespace clefdex::platform {

/// Whether a locale name, the value of LC_ALL, LC_CTYPE or LANG, names the
/// character set UTF-8 ("UTF-8" or "utf8" in any letter case, anywhere in
/// the name, as in "en_US.UTF-8" or "C.utf8").
bool LocaleNamesUtf8(std::string_view locale);

/// The character set of a terminal under the locale `locale`, the value of
/// the first of LC_ALL, LC_CTYPE and LANG that is set and not empty (empty
/// when none is): UTF-8 where the name says so; ASCII for "C", "POSIX" and
/// no locale at all, which promise no more than that; for any other name
/// (an ISO-8859 or KOI8 locale, or one without a codeset such as "de_DE")
/// an 8-bit set.
Charset LocaleCharset(std::string_view locale);

}  // namespace clefdex::platform
