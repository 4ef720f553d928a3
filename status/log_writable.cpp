/*
 * Opens the log, tries to reserve room past its end and turns the error code into a verdict, with
 * Unknown for whatever no branch settles.
 */
#include "status/log_writable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "service/authentication_log.h"

namespace kavix::status {
namespace {

constexpr off_t kRoom = 4096;  // some forty attempts' lines

}  // namespace

LogWritable authenticationLogWritable(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / service::kAuthenticationLogName;
    // A missing log is created empty here; a missing folder makes the open fail and gives No.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) return LogWritable::No;
    LogWritable out = LogWritable::Unknown;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // The range starts at the current size, so repeated calls on an unchanged log reserve the
        // same bytes again and do not pile up.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, kRoom) == 0) {
            out = LogWritable::Yes;
        } else if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
            out = LogWritable::No;
        } else if (errno == EOPNOTSUPP || errno == ENOSYS) {
            // No reservation here: the free blocks an unprivileged writer may use.
            struct statvfs fsInfo {};
            if (::fstatvfs(fd, &fsInfo) == 0) {
                // f_bavail counts units of f_frsize bytes: one free unit of 4096 is just enough.
                out =
                    fsInfo.f_bavail * fsInfo.f_frsize >= kRoom ? LogWritable::Yes : LogWritable::No;
            }
        }
    }
    ::close(fd);
    return out;
}

}  // namespace kavix::status
