/*
 * Keeps connections in one list ordered by when each last began waiting, with an index from id to
 * list node and a count per address. The caller asks victimFor first, removes what it names, then
 * adds the newcomer; add itself checks no limit.
 */
#include "status/connection_set.h"

#include <algorithm>

namespace kavix::status {

// A budget of 0 becomes 1, and the share never exceeds the budget: 10 and 50 give 10 and 10.
ConnectionSet::ConnectionSet(std::size_t budget, std::size_t perAddress)
    : budget_(std::max<std::size_t>(1, budget)),
      perAddress_(std::clamp<std::size_t>(perAddress, 1, std::max<std::size_t>(1, budget))) {}

std::optional<std::uint64_t> ConnectionSet::victimFor(const std::string& address) const {
    const auto held = perAddressCount_.find(address);
    const bool addressFull = held != perAddressCount_.end() && held->second >= perAddress_;
    if (!addressFull && order_.size() < budget_) return std::nullopt;
    const auto pick = [&](bool evenAnswering) -> std::optional<std::uint64_t> {
        for (const Entry& e : order_) {
            if ((addressFull && e.address != address) || (e.answering && !evenAnswering)) continue;
            return e.id;
        }
        return std::nullopt;
    };
    // Answering connections are spared in the first pass and taken, oldest first, only when no
    // other qualifies.
    if (auto id = pick(false)) return id;
    return pick(true);
}

void ConnectionSet::add(std::uint64_t id, const std::string& address) {
    order_.push_back({id, address, false});
    byId_[id] = std::prev(order_.end());
    ++perAddressCount_[address];
}

void ConnectionSet::answering(std::uint64_t id) {
    if (auto it = byId_.find(id); it != byId_.end()) it->second->answering = true;
}

void ConnectionSet::waiting(std::uint64_t id) {
    const auto it = byId_.find(id);
    if (it == byId_.end()) return;
    it->second->answering = false;
    // splice relinks the node without copying it, so the iterator in byId_ stays valid.
    order_.splice(order_.end(), order_, it->second);
}

void ConnectionSet::remove(std::uint64_t id) {
    const auto it = byId_.find(id);
    if (it == byId_.end()) return;
    const auto count = perAddressCount_.find(it->second->address);
    // Counts that reach zero are erased, so the map holds only addresses with a connection.
    if (count != perAddressCount_.end() && --count->second == 0) perAddressCount_.erase(count);
    order_.erase(it->second);
    byId_.erase(it);
}

}  // namespace kavix::status
