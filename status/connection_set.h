#pragma once
// The status listener's connections and its budget of them, oldest first. When the budget is
// full, or one address holds its share, a newcomer does not wait and is not refused: the oldest
// connection that is idle or still sending its request (of that address, when it is the address
// that is at its share) is closed for it. A fresh request (a balancer's check) always gets in, and
// a peer that keeps sockets open only ever pushes out the oldest, which are most likely its own.
// One thread only.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

namespace kavix::status {

class ConnectionSet {
  public:
    ConnectionSet(std::size_t budget, std::size_t perAddress);

    // The connection to close before one from `address` is admitted, if any.
    std::optional<std::uint64_t> victimFor(const std::string& address) const;
    void add(std::uint64_t id, const std::string& address);  // as the newest, waiting
    // Answering: the last to go. Waiting again (the next request on a kept-alive connection):
    // the newest of those that may go.
    void answering(std::uint64_t id);
    void waiting(std::uint64_t id);
    void remove(std::uint64_t id);

    std::size_t size() const { return order_.size(); }
    std::size_t budget() const { return budget_; }
    std::size_t perAddress() const { return perAddress_; }
    // Three quarters taken: deadlines get shorter.
    bool underPressure() const { return 4 * order_.size() >= 3 * budget_; }

  private:
    struct Entry {
        std::uint64_t id;
        std::string address;
        bool answering = false;
    };
    std::list<Entry> order_;  // oldest first
    std::unordered_map<std::uint64_t, std::list<Entry>::iterator> byId_;
    std::unordered_map<std::string, std::size_t> perAddressCount_;
    std::size_t budget_;
    std::size_t perAddress_;
};

}  // namespace kavix::status
