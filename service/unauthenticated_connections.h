#pragma once
// Connections that have not authenticated yet, counted per client address, so that one address
// cannot fill the server with sockets that never sign in. A connection holds a ticket from
// accept until its authentication is accepted or it ends. Thread-safe; tickets may outlive it.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/network_range.h"

namespace kavix::service {

class UnauthenticatedConnections {
    struct Counts {
        std::mutex mutex;
        std::map<std::string, std::size_t, std::less<>> open;
    };

  public:
    class Ticket {
      public:
        Ticket() = default;  // counts nothing (an exempt address)
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }
        void release() noexcept;

      private:
        friend class UnauthenticatedConnections;
        Ticket(std::shared_ptr<Counts> counts, std::string address)
            : counts_(std::move(counts)), address_(std::move(address)) {}
        std::shared_ptr<Counts> counts_;
        std::string address_;
    };

    // `perAddress` at least 1; addresses in `exempt` are not counted.
    UnauthenticatedConnections(std::size_t perAddress, std::vector<NetworkRange> exempt);

    // A ticket, or nothing when `address` has its maximum of connections waiting already.
    std::optional<Ticket> admit(const std::string& address);
    std::size_t perAddress() const { return perAddress_; }

  private:
    std::size_t perAddress_;
    std::vector<NetworkRange> exempt_;
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace kavix::service
