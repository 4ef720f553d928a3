/*
 * Keeps one connection's deadlines as points in time, worked out from the `now` each caller
 * passes, and words the message for one that has passed. connected(), greeted(), requestRead() and
 * served() set or retire them; next() only compares them. A time not yet set is the clock's epoch,
 * which next() would take as the nearest, so connected() and greeted() must run first.
 */
#include "service/connection_deadlines.h"

#include <algorithm>

namespace kavix::service {

std::string millisText(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

void ConnectionDeadlines::connected(Time now, bool tls) {
    authentication_ = now + timeouts_.authentication;
    if (tls) handshake_ = now + limited(timeouts_.handshake);
}

ConnectionDeadlines::Time ConnectionDeadlines::firstByte(Time now) const {
    // A handshake limit of 1000 ms wins over the 2000 ms wait; one of 3000 ms does not.
    return std::min(handshake_, now + kFirstByteWait);
}

void ConnectionDeadlines::served(Time now, bool completed, bool midFrame) {
    if (!midFrame) {
        frame_.reset();
    } else if (completed || !frame_) {
        frame_ = now + timeouts_.frame;
    }
    if (completed && timeouts_.idle.count() > 0) idle_ = now + timeouts_.idle;
}

std::optional<ConnectionDeadlines::Next> ConnectionDeadlines::next(bool authenticating,
                                                                   bool midFrame) const {
    std::optional<Next> nearest;
    if (frame_) nearest = Next{Deadline::Frame, *frame_};
    const auto consider = [&](Deadline kind, Time when) {
        if (!nearest || when < nearest->when) nearest = Next{kind, when};
    };
    if (authenticating) consider(Deadline::Authentication, authentication_);
    if (!requestRead_) consider(Deadline::FirstFrame, firstFrame_);
    // Idle time does not count inside a frame, where the frame deadline already runs.
    if (!authenticating && !midFrame && idle_) consider(Deadline::Idle, *idle_);
    return nearest;
}

std::chrono::milliseconds ConnectionDeadlines::limited(std::chrono::milliseconds configured) const {
    return pressed_ ? std::min(configured, kPressedSignInTime) : configured;
}

std::string ConnectionDeadlines::limitText(std::chrono::milliseconds configured,
                                           const char* setting, const std::string& after) const {
    // When pressed, 10000 ms configured becomes 3000 ms and is called shortened; 2000 ms stays,
    // without the remark.
    const auto used = limited(configured);
    return millisText(used) + after + " (" + setting +
           (used < configured ? ", shortened while many connections wait to sign in)" : ")");
}

std::string ConnectionDeadlines::expired(Deadline kind, bool tls) const {
    switch (kind) {
        case Deadline::FirstFrame:
            return "No request within " +
                   limitText(timeouts_.firstFrame, "FirstFrameTimeoutMs",
                             tls ? " of the TLS handshake" : " of connecting");
        case Deadline::Authentication:
            return "No authentication within " + millisText(timeouts_.authentication);
        case Deadline::Idle:
            return "No request within " + millisText(timeouts_.idle) +
                   " (IdleTimeoutMs); the connection is closed";
        // next() yields just four kinds, so what is left here is Frame.
        default:
            return "Frame incomplete after " + millisText(timeouts_.frame);
    }
}

std::string ConnectionDeadlines::handshakeExpired() const {
    return "no TLS handshake within " + limitText(timeouts_.handshake, "TlsHandshakeTimeoutMs");
}

}  // namespace kavix::service
