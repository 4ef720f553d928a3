#pragma once
// The user's regional conventions as Qt knows them (QLocale::system() reads LC_ALL, LC_NUMERIC,
// LC_TIME and LANG), taken once at start and passed to the window.
#include <QLocale>

#include "common/regional_format.h"

namespace kavix::console {

// Decimal and thousands separators, the separator between hours and minutes of the locale's time
// format (":" when it has none) and the abbreviated stand-alone month names.
RegionalFormat regionalFormatOf(const QLocale& locale);

}  // namespace kavix::console
