/*
 * Admits connections that have not signed in, by giving each a ticket in a shared, mutex-guarded
 * table. admit() enforces the limit per address first, then the overall budget, where it may evict
 * an older entry. Releasing a ticket takes its counts back. The table is held by shared_ptr, so a
 * ticket can still release after the object that issued it is gone.
 */
#include "service/unauthenticated_connections.h"

#include <algorithm>

namespace kavix::service {

UnauthenticatedConnections::Ticket& UnauthenticatedConnections::Ticket::operator=(
    Ticket&& other) noexcept {
    if (this != &other) {
        // Gives back the place held so far; overwriting the members first would leave it counted
        // forever. The move then empties other.counts_, so the source releases nothing.
        release();
        counts_ = std::move(other.counts_);
        address_ = std::move(other.address_);
        perAddress_ = other.perAddress_;
        id_ = other.id_;
    }
    return *this;
}

// Repeated calls do nothing, because counts_ is reset at the end. A ticket evicted by admit() no
// longer finds its id in `order`, but still lowers its address's count here.
void UnauthenticatedConnections::Ticket::release() noexcept {
    if (!counts_) return;
    std::function<void()> drop;  // destroyed outside the lock
    {
        std::lock_guard lock(counts_->mutex);
        if (perAddress_) {
            const auto it = counts_->open.find(address_);
            if (it != counts_->open.end() && --it->second == 0) counts_->open.erase(it);
        }
        if (const auto it = counts_->order.find(id_); it != counts_->order.end()) {
            drop = std::move(it->second);
            counts_->order.erase(it);
        }
    }
    counts_.reset();
}

// admit() evicts only entries that have a callable, so the id is missing only after an earlier
// callable was taken; the new one is then discarded.
void UnauthenticatedConnections::Ticket::onDrop(std::function<void()> drop) {
    if (!counts_) return;
    std::lock_guard lock(counts_->mutex);
    if (const auto it = counts_->order.find(id_); it != counts_->order.end()) {
        it->second = std::move(drop);
    }
}

UnauthenticatedConnections::UnauthenticatedConnections(std::size_t perAddress,
                                                       std::vector<NetworkRange> exempt,
                                                       std::size_t budget)
    : perAddress_(std::max<std::size_t>(perAddress, 1)),
      exempt_(std::move(exempt)),
      budget_(std::max<std::size_t>(budget, 1)) {}

UnauthenticatedConnections::Admission UnauthenticatedConnections::admit(
    const std::string& address) {
    const bool exempt = std::any_of(exempt_.begin(), exempt_.end(),
                                    [&](const NetworkRange& n) { return n.contains(address); });
    Admission out;
    std::function<void()> drop;
    {
        std::lock_guard lock(counts_->mutex);
        if (!exempt) {
            // A new address starts at 0. As perAddress_ is at least 1, a refusal cannot leave a
            // zero entry behind.
            std::size_t& open = counts_->open[address];
            if (open >= perAddress_) return out;
            ++open;
        }
        // Measured before this connection is added: with a budget of 16, it is true from 8 waiting
        // tickets on.
        out.pressed = counts_->order.size() >= budget_ / 2;
        if (counts_->order.size() >= budget_) {
            // The oldest that can be dropped; it no longer counts, though its socket may take a
            // moment to close.
            const auto oldest = std::find_if(counts_->order.begin(), counts_->order.end(),
                                             [](const auto& e) { return bool(e.second); });
            if (oldest != counts_->order.end()) {
                drop = std::move(oldest->second);
                counts_->order.erase(oldest);
                out.droppedOldest = true;
            }
        }
        const std::uint64_t id = ++counts_->next;
        counts_->order.emplace(id, std::function<void()>());
        out.ticket = Ticket(counts_, address, !exempt, id);
    }
    // Called after the lock is released: ending the connection may release its ticket, which takes
    // the same mutex.
    if (drop) drop();
    return out;
}

// For example 1000 gives 250, 40 gives 16 and 10 gives 10.
std::size_t unauthenticatedBudget(std::size_t maxConnections) {
    return std::max(maxConnections / 4, std::min<std::size_t>(maxConnections, 16));
}

}  // namespace kavix::service
