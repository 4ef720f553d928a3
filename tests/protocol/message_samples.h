#pragma once
// One sample of every value type and of every message, for round trips.
#include <vector>

#include "protocol/messages.h"

namespace kavix::protocol::test {

std::vector<Value> sampleValues();
std::vector<Request> sampleRequests();
std::vector<Answer> sampleAnswers();

}  // namespace kavix::protocol::test
