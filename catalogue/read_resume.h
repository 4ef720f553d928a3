#pragma once
// Whether a provider's next read continues where the latest one stopped or starts at the first
// row, kept apart from the reading so that every transition can be tested on its own. It sees the
// statement only through its open count (which rises at every open, and never goes back) and
// whether it is open. Used by one session thread at a time.
#include <cstdint>

namespace kavix::catalogue {

// What a provider's statement looks like at a transition.
struct StatementAt {
    std::uint64_t openCount = 0;
    bool open = false;
};

class ReadResume {
  public:
    // What the provider does to its statement.
    enum class Step {
        Keep,    // leave it as it is
        Close,   // this provider opened it: close it
        Reopen,  // a method opened it: run it again from the first row at the next read
    };

    // At a read's start; `restart`: the request asks for the first row even where the latest
    // read stopped part-way. A statement opened again since that read starts there already.
    Step atStart(bool restart, StatementAt statement);
    // The read opened the statement itself (it was closed).
    void opened(StatementAt statement);
    // The read delivered all it was asked for: the next one continues after its last row.
    void leftPartWay(StatementAt statement);
    // The read reached the end, or failed.
    Step atEnd(StatementAt statement);

    bool continues() const { return leftAt_ != 0; }

  private:
    // What holds between transitions (checked in debug builds): the recorded opens are opens the
    // statement has had.
    bool sound(StatementAt statement) const {
        return openedAt_ <= statement.openCount && leftAt_ <= statement.openCount;
    }

    std::uint64_t openedAt_ = 0;  // the statement's open count when this provider opened it (0: no)
    std::uint64_t leftAt_ = 0;    // the open that the latest read left part-way (0: none)
};

}  // namespace kavix::catalogue
