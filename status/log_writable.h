#pragma once
// Whether the authentication log could take an attempt's lines now, found without writing a
// byte to it: it opens as the log opens it, and room for a few lines is reserved past its end
// (fallocate with FALLOC_FL_KEEP_SIZE: the file's length and content stay as they are); where the
// file system cannot reserve, its free blocks are counted. A log that is not a regular file
// gives Unknown.
#include <filesystem>

namespace kavix::status {

enum class LogWritable { Yes, No, Unknown };

LogWritable authenticationLogWritable(const std::filesystem::path& folder);

}  // namespace kavix::status
