/*
 * Passes one connection's events to the status board and keeps its gauges of open connections and
 * signed-in sessions balanced. opened() stores the row id that later calls use, requestStarted()
 * the kind that requestEnded() counts under, and closed() takes back what was added.
 */
#include "service/connection_report.h"

namespace kavix::service {

SessionRowHandle ConnectionReport::opened(const std::string& address, std::uint16_t port) {
    if (!board_) return {};
    id_ = board_->open(address, port);
    board_->metrics.connectionsOpen.fetch_add(1);
    return {*board_, id_};
}

void ConnectionReport::tlsHandshakeFailed(tls::FailureReason reason) noexcept {
    // The reason's numeric value is the index, so the metrics need a counter for each reason.
    if (board_) board_->metrics.tlsHandshakeFailures[static_cast<std::size_t>(reason)].fetch_add(1);
}

void ConnectionReport::throttled(const std::string& address, std::chrono::milliseconds wait) const {
    if (board_) board_->throttled(address, "transport", std::chrono::steady_clock::now() + wait);
}

void ConnectionReport::received(std::size_t bytes) noexcept {
    if (board_) board_->metrics.bytesReceived.fetch_add(bytes);
}

void ConnectionReport::sent(std::size_t bytes) noexcept {
    if (board_) board_->metrics.bytesSent.fetch_add(bytes);
}

void ConnectionReport::signInRefused() noexcept {
    if (board_) board_->metrics.countSignIn(SignInStage::Transport, SignInOutcome::Refused);
}

void ConnectionReport::signedIn(const std::string& transportUser) {
    if (!board_) return;
    board_->metrics.countSignIn(SignInStage::Transport, SignInOutcome::Accepted);
    board_->metrics.sessionsSignedIn.fetch_add(1);
    // Remembered so that closed() subtracts this session only if it was added; a second call
    // before closed() would add one that is never taken back.
    signedIn_ = true;
    board_->signedIn(id_, transportUser);
}

void ConnectionReport::requestStarted(const protocol::RequestBody& request) {
    if (!board_) return;
    const RequestSummary summary = summarizeRequest(request);
    current_ = summary.kind;
    board_->requestStarted(id_, summary);
}

void ConnectionReport::requestEnded(bool answered, std::chrono::nanoseconds took) noexcept {
    if (!board_) return;
    board_->requestEnded(id_);
    board_->metrics.countRequest(current_, answered, took);
}

void ConnectionReport::closed() noexcept {
    // An id of 0 means no open row. The destructor calls this again after an explicit close, and
    // without the check the gauge would drop twice.
    if (!board_ || id_ == 0) return;
    board_->closed(id_);
    board_->metrics.connectionsOpen.fetch_sub(1);
    if (signedIn_) board_->metrics.sessionsSignedIn.fetch_sub(1);
    id_ = 0;
    signedIn_ = false;
}

}  // namespace kavix::service
