// Whether a provider's next read continues or restarts: every transition, as a table of reads.
#include "catalogue/read_resume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavix::catalogue {
namespace {

using Step = ReadResume::Step;

// Each value stands for one call on ReadResume: Start and StartRestart both go to atStart and
// differ only in its restart flag, and the other three go to opened, leftPartWay and atEnd.
enum class Event { Start, StartRestart, Opened, LeftPartWay, End };

struct Transition {
    Event event;
    StatementAt statement;
    // Compared for Start, StartRestart and End only. A transition that leaves it out, such as the
    // plain Start before a restart, still asserts Keep.
    Step expected = Step::Keep;  // what Start and End return
};

struct Case {
    std::string name;
    std::vector<Transition> transitions;
};

TEST(ReadResume, EachTransition) {
    // The number tells one opening from the next and the flag whether the statement is open. So
    // closed1 is the first opening after it closed, while open2 says that somebody opened the
    // statement again since open1.
    const StatementAt closed1{1, false}, open1{1, true}, open2{2, true}, open3{3, true};
    // The pairs show what decides a step. After Opened with open1, an End at open1 gives Close,
    // but an End at open2 gives Reopen, because the numbers no longer match and the opening is not
    // the read's own.
    const std::vector<Case> cases = {
        {"its own statement read to the end closes",
         {{Event::Start, {0, false}}, {Event::Opened, open1}, {Event::End, open1, Step::Close}}},
        {"a method's statement read to the end runs again",
         {{Event::Start, open3}, {Event::End, open3, Step::Reopen}}},
        {"a read part-way is continued by the next",
         {{Event::Opened, open1},
          {Event::LeftPartWay, open1},
          {Event::Start, open1, Step::Keep},
          {Event::End, open1, Step::Close}}},
        {"a restart after its own read part-way closes",
         {{Event::Opened, open1},
          {Event::LeftPartWay, open1},
          {Event::StartRestart, open1, Step::Close}}},
        {"a restart after a method's statement read part-way runs it again",
         {{Event::Start, open3},
          {Event::LeftPartWay, open3},
          {Event::StartRestart, open3, Step::Reopen}}},
        {"a restart after the statement was opened again keeps it: it starts there",
         {{Event::Opened, open1},
          {Event::LeftPartWay, open1},
          {Event::StartRestart, open2, Step::Keep}}},
        {"a restart after the statement closed keeps it closed",
         {{Event::Opened, open1},
          {Event::LeftPartWay, open1},
          {Event::StartRestart, closed1, Step::Keep}}},
        {"a restart without a read part-way changes nothing",
         {{Event::StartRestart, open1, Step::Keep}}},
        {"a continued read forgets the part-way mark: a later restart keeps",
         {{Event::Opened, open1},
          {Event::LeftPartWay, open1},
          {Event::Start, open1},
          {Event::StartRestart, open1, Step::Keep}}},
        {"its own statement opened again by a method meanwhile runs again",
         {{Event::Opened, open1}, {Event::End, open2, Step::Reopen}}},
        {"a failure after the statement closed closes",
         {{Event::Opened, open1}, {Event::End, closed1, Step::Close}}},
        {"the end forgets the open: the next end of a method's statement runs it again",
         {{Event::Opened, open1},
          {Event::End, open1, Step::Close},
          {Event::End, open1, Step::Reopen}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case: marks build up over the transitions of one case and must not
        // reach the next.
        ReadResume resume;
        for (std::size_t i = 0; i < c.transitions.size(); ++i) {
            SCOPED_TRACE(i);
            const Transition& t = c.transitions[i];
            switch (t.event) {
                case Event::Start:
                case Event::StartRestart:
                    EXPECT_EQ(resume.atStart(t.event == Event::StartRestart, t.statement),
                              t.expected);
                    // Holds for both kinds of start, also right after LeftPartWay: starting uses
                    // up the part-way mark, so a second start can't continue the same read.
                    EXPECT_FALSE(resume.continues());
                    break;
                case Event::Opened:
                    resume.opened(t.statement);
                    break;
                case Event::LeftPartWay:
                    resume.leftPartWay(t.statement);
                    EXPECT_TRUE(resume.continues());
                    break;
                case Event::End:
                    EXPECT_EQ(resume.atEnd(t.statement), t.expected);
                    // An end clears the mark whichever step it returns.
                    EXPECT_FALSE(resume.continues());
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace kavix::catalogue
