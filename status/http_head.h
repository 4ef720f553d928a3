#pragma once
// The head of an HTTP/1.x request, read as its bytes arrive: good, bad (with the status to
// answer before closing) or in need of more. Every bound is checked before a byte is kept, so a
// peer can make it hold at most kMaxHeadBytes. Only what the status listener uses is kept: the
// method, the target, the version, Authorization and whether the connection may stay open.
// Request bodies are refused.
#include <cstddef>
#include <string>
#include <string_view>

namespace kavix::status {

struct RequestHead {
    std::string method;
    std::string target;  // as sent: "/readyz?x=1"
    int minorVersion = 1;
    std::string authorization;
    bool keepAlive = true;  // HTTP/1.1 unless "close"; HTTP/1.0 only with "keep-alive"

    std::string path() const { return target.substr(0, target.find('?')); }
    std::string query() const {
        const auto q = target.find('?');
        return q == std::string::npos ? std::string() : target.substr(q + 1);
    }
};

class HeadParser {
  public:
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    static constexpr std::size_t kMaxHeaderLines = 64;

    enum class Result { NeedMore, Good, Bad };

    // Takes what arrived; `used` is how many bytes of it belong to the head (the rest is the
    // next request, when Good). After Good or Bad, reset() before the next request.
    Result feed(std::string_view bytes, std::size_t& used);
    Result feed(std::string_view bytes) {
        std::size_t used = 0;
        return feed(bytes, used);
    }

    const RequestHead& head() const { return head_; }
    // After Bad: 400, 405 (a method other than GET and HEAD), 413 (a body), 414, 431 or 505.
    int badStatus() const { return badStatus_; }

    void reset();

  private:
    Result bad(int status);
    Result line(std::string_view text);  // one line without its end

    std::string line_;  // the line being read
    std::size_t headBytes_ = 0;
    std::size_t lines_ = 0;  // lines ended, the request line included
    RequestHead head_;
    int badStatus_ = 0;
    bool done_ = false;
    bool keepAliveAsked_ = false;
    bool closeAsked_ = false;
    bool methodAllowed_ = false;
};

}  // namespace kavix::status
