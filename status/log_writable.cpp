#include "status/log_writable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "service/authentication_log.h"

namespace kavix::status {

LogWritable authenticationLogWritable(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / service::kAuthenticationLogName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) return LogWritable::No;
    LogWritable out = LogWritable::Unknown;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, 4096) == 0) {
            out = LogWritable::Yes;
        } else if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            out = LogWritable::No;
        }
    }
    ::close(fd);
    return out;
}

}  // namespace kavix::status
