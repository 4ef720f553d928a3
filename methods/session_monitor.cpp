/*
 * Keeps session snapshots in a map ordered by id, with one mutex held for the whole of each
 * method, so a reader copies a snapshot that no update is halfway through.
 */
#include "methods/session_monitor.h"

namespace kavix::service {

std::uint64_t SessionMonitor::add(SessionSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    // An id set by the caller is overwritten. Numbers start at 1 and are not given out again after
    // a removal.
    snapshot.id = nextId_++;
    const std::uint64_t id = snapshot.id;
    sessions_.emplace(id, std::move(snapshot));
    return id;
}

void SessionMonitor::update(const SessionSnapshot& snapshot) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(snapshot.id);
    // An unknown id is ignored, so an update that comes after remove does not bring the session
    // back.
    if (it != sessions_.end()) it->second = snapshot;
}

void SessionMonitor::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    sessions_.erase(id);
}

std::vector<SessionSnapshot> SessionMonitor::sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<SessionSnapshot> out;
    out.reserve(sessions_.size());
    for (const auto& [id, s] : sessions_) out.push_back(s);
    return out;
}

std::optional<SessionSnapshot> SessionMonitor::find(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

std::optional<SessionSnapshot> SessionMonitor::findByRemotePort(std::uint16_t port) const {
    std::lock_guard lock(mutex_);
    // Should two sessions share a port, the lowest id wins.
    for (const auto& [id, s] : sessions_) {
        if (s.remotePort == port) return s;
    }
    return std::nullopt;
}

}  // namespace kavix::service
