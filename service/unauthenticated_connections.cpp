#include "service/unauthenticated_connections.h"

#include <algorithm>

namespace kavix::service {

UnauthenticatedConnections::Ticket& UnauthenticatedConnections::Ticket::operator=(
    Ticket&& other) noexcept {
    if (this != &other) {
        release();
        counts_ = std::move(other.counts_);
        address_ = std::move(other.address_);
    }
    return *this;
}

void UnauthenticatedConnections::Ticket::release() noexcept {
    if (!counts_) return;
    {
        std::lock_guard lock(counts_->mutex);
        const auto it = counts_->open.find(address_);
        if (it != counts_->open.end() && --it->second == 0) counts_->open.erase(it);
    }
    counts_.reset();
}

UnauthenticatedConnections::UnauthenticatedConnections(std::size_t perAddress,
                                                       std::vector<NetworkRange> exempt)
    : perAddress_(std::max<std::size_t>(perAddress, 1)), exempt_(std::move(exempt)) {}

std::optional<UnauthenticatedConnections::Ticket> UnauthenticatedConnections::admit(
    const std::string& address) {
    if (std::any_of(exempt_.begin(), exempt_.end(),
                    [&](const NetworkRange& n) { return n.contains(address); })) {
        return Ticket();
    }
    std::lock_guard lock(counts_->mutex);
    std::size_t& open = counts_->open[address];
    if (open >= perAddress_) return std::nullopt;
    ++open;
    return Ticket(counts_, address);
}

}  // namespace kavix::service
