#pragma once
// Connections that have not authenticated yet (TLS handshake and transport sign-in unfinished),
// counted per client address, so that one address cannot fill the server with sockets that
// never sign in, and all together against a budget smaller than the server's maximum, so that
// many addresses cannot either: at the budget, admitting one more drops the oldest of them (a
// peer that stalls holds its place only until enough newer ones come; a good client is through
// long before). A connection holds a ticket from accept until its authentication is accepted or
// it ends. Thread-safe; tickets may outlive it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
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
        std::map<std::string, std::size_t, std::less<>> open;  // per address, exempt ones not
        // Tickets counted against the budget, oldest first, with how to drop their connection
        // (empty until the connection has said so).
        std::map<std::uint64_t, std::function<void()>> order;
        std::uint64_t next = 0;
    };

  public:
    class Ticket {
      public:
        Ticket() = default;  // counts nothing
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket() { release(); }
        void release() noexcept;
        // How to end this ticket's connection when the budget needs its place; called on the
        // thread that admits a newer connection, at most once.
        void onDrop(std::function<void()> drop);

      private:
        friend class UnauthenticatedConnections;
        Ticket(std::shared_ptr<Counts> counts, std::string address, bool perAddress,
               std::uint64_t id)
            : counts_(std::move(counts)),
              address_(std::move(address)),
              perAddress_(perAddress),
              id_(id) {}
        std::shared_ptr<Counts> counts_;
        std::string address_;
        bool perAddress_ = false;
        std::uint64_t id_ = 0;
    };

    struct Admission {
        std::optional<Ticket> ticket;  // nothing: the address has its maximum waiting already
        bool pressed = false;          // the budget was half used or more
        bool droppedOldest = false;    // the budget was full: the oldest is being dropped
    };

    // `perAddress` at least 1; addresses in `exempt` are not held to it (but count against
    // `budget`, at least 1).
    UnauthenticatedConnections(std::size_t perAddress, std::vector<NetworkRange> exempt,
                               std::size_t budget = std::numeric_limits<std::size_t>::max());

    Admission admit(const std::string& address);
    std::size_t perAddress() const { return perAddress_; }
    std::size_t budget() const { return budget_; }

  private:
    std::size_t perAddress_;
    std::vector<NetworkRange> exempt_;
    std::size_t budget_;
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

// The budget for a server that admits `maxConnections`: a quarter of them, but at least 16 (or
// all of them, when there are fewer).
std::size_t unauthenticatedBudget(std::size_t maxConnections);

}  // namespace kavix::service
