#pragma once
// The connections a running transport serves, and the one way they all end: stop() drains
// them (each ends at its next request boundary, with a goodbye), waits on a condition variable
// that each connection's end signals, and after a grace period shuts the rest and interrupts
// their database work until every one is done. Thread-safe; internal to the TCP transport.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "service/log_sink.h"

namespace kavix::service {

class TcpConnection;

class LiveConnections {
  public:
    // Started here; once stop() has begun, ended at once (it slipped in while the acceptor closed).
    void add(std::shared_ptr<TcpConnection> connection);
    // Not yet finished.
    std::size_t open() const;
    // Drops the connections that have ended (their sessions are released already).
    void reap();
    // From a connection's strand, as its last act, and from whatever else stop() waits for.
    void changed();

    // Returns once every connection has finished and `ready()` (checked under the lock, after
    // each changed()) holds. A connection still open after `grace`, or once `hurry()` holds
    // (looked at every `cancelInterval`), is shut at once and its database work interrupted
    // every `cancelInterval` (it may start another statement after the first one failed);
    // `interrupting` is called once, when that begins.
    void stop(std::chrono::milliseconds grace, std::chrono::milliseconds cancelInterval,
              const std::function<bool()>& ready, const std::function<bool()>& hurry,
              const std::function<void()>& interrupting);
    // After stop(), with the loop stopped: drops them all.
    void clear();

  private:
    std::size_t openLocked() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<std::shared_ptr<TcpConnection>> connections_;
    bool stopping_ = false;
};

}  // namespace kavix::service
