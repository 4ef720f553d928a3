#pragma once
// The version text (kept with the error notification, which reads it for every error) and the
// date text of the executable file.
#include <filesystem>
#include <string>

#include "common/regional_format.h"
#include "diagnostics/version_text.h"

namespace kavix::startup {

using diagnostics::buildVersion;
using diagnostics::GetVersionText;
using diagnostics::VersionNumbers;
using diagnostics::versionText;

// The file's modification date as "yyyy-MMM-dd" in local time, with the month names of
// `regional`. Throws EOSError when the file cannot be examined.
std::string fileDateText(const std::filesystem::path& file,
                         const RegionalFormat& regional = englishFormat());

}  // namespace kavix::startup
