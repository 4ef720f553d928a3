#pragma once
// When a connection must have made its next step, and what it is told when it has not: the
// handshake, first frame, authentication, frame and idle deadlines of one connection, with the
// shorter times it gets while many connections wait to sign in. A plain value: no socket, no
// clock of its own (the caller passes `now`), used on the connection's strand only.
#include <chrono>
#include <optional>
#include <string>

namespace kavix::service {

// What a connection's timer waits for; the read-side ones come from ConnectionDeadlines::next().
enum class Deadline {
    None,
    FirstByte,
    Handshake,
    FirstFrame,
    Authentication,
    Frame,
    Idle,
    Write,
    Linger,
    Hold
};

// The configured times; zero idle is off.
struct ConnectionTimeouts {
    std::chrono::milliseconds handshake{0};       // TLS only: until the handshake is done
    std::chrono::milliseconds firstFrame{0};      // from the greeting to the first whole request
    std::chrono::milliseconds authentication{0};  // from the connect to the accepted sign-in
    std::chrono::milliseconds frame{0};           // a frame begun must end within this
    std::chrono::milliseconds idle{0};            // signed in and silent this long
};

class ConnectionDeadlines {
  public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    struct Next {
        Deadline kind;
        Time when;
        bool operator==(const Next&) const = default;
    };

    // A TLS peer speaks first, at once: silent this long, it is taken for a plain client waiting
    // for its greeting, and told to use TLS (a slow ClientHello that comes later would read that
    // answer as garbage: rare, and said so in docs/tls.md).
    static constexpr std::chrono::milliseconds kFirstByteWait{2000};
    // While many connections wait to authenticate, a new one gets at most this long for its
    // handshake and for its first request: a good client needs a few round trips.
    static constexpr std::chrono::milliseconds kPressedSignInTime{3000};

    // `pressed`: many connections waited to authenticate when this one was admitted.
    ConnectionDeadlines(const ConnectionTimeouts& timeouts, bool pressed)
        : timeouts_(timeouts), pressed_(pressed) {}

    // The socket is ready: the authentication time runs, and with TLS the handshake's.
    void connected(Time now, bool tls);
    // When the first byte of a TLS peer must have come.
    Time firstByte(Time now) const;
    Time handshake() const { return handshake_; }
    // The greeting is sent: the time for the first request runs from here, not from the connect
    // (a TLS handshake may take most of its own time).
    void greeted(Time now) { firstFrame_ = now + limited(timeouts_.firstFrame); }
    // A whole request was read: the first frame deadline is met.
    void requestRead() { requestRead_ = true; }
    // The codec has taken what was read: `completed`, a request was answered since the last
    // read; `midFrame`, a frame is begun and not yet whole.
    void served(Time now, bool completed, bool midFrame);
    // The nearest deadline while waiting for input, if any.
    std::optional<Next> next(bool authenticating, bool midFrame) const;

    // A time-out as this connection gets it: shorter when pressed.
    std::chrono::milliseconds limited(std::chrono::milliseconds configured) const;
    // What the peer (and the log) is told when the read-side deadline `kind` has passed;
    // `tls`: the connection speaks TLS.
    std::string expired(Deadline kind, bool tls) const;
    // "no TLS handshake within 3000 ms (TlsHandshakeTimeoutMs, shortened ...)"
    std::string handshakeExpired() const;

  private:
    // "3000 ms`after` (SETTING, shortened ...)"
    std::string limitText(std::chrono::milliseconds configured, const char* setting,
                          const std::string& after = {}) const;

    ConnectionTimeouts timeouts_;
    bool pressed_ = false;
    Time handshake_{};
    Time authentication_{};
    Time firstFrame_{};
    bool requestRead_ = false;
    std::optional<Time> frame_;
    std::optional<Time> idle_;
};

std::string millisText(std::chrono::milliseconds ms);

}  // namespace kavix::service
