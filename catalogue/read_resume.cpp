#include "catalogue/read_resume.h"

#include <cassert>
#include <utility>

namespace kavix::catalogue {

ReadResume::Step ReadResume::atStart(bool restart, StatementAt statement) {
    assert(sound(statement));
    const std::uint64_t left = std::exchange(leftAt_, 0);
    if (restart && left != 0 && statement.open && statement.openCount == left)
        return atEnd(statement);
    return Step::Keep;
}

void ReadResume::opened(StatementAt statement) {
    assert(statement.open && statement.openCount > 0 && sound(statement));
    openedAt_ = statement.openCount;
}

void ReadResume::leftPartWay(StatementAt statement) {
    assert(statement.open && statement.openCount > 0 && sound(statement));
    leftAt_ = statement.openCount;
}

// A statement this provider opened (and nobody opened again since) is closed; one that was open
// already (a data-request method prepared it) runs again, so that the next read gets its rows
// from the start.
ReadResume::Step ReadResume::atEnd(StatementAt statement) {
    assert(sound(statement));
    const bool mine = openedAt_ != 0 && statement.openCount == openedAt_;
    openedAt_ = 0;
    leftAt_ = 0;
    if (mine || !statement.open) return Step::Close;
    return Step::Reopen;
}

}  // namespace kavix::catalogue
