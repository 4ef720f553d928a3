#pragma once
// The status page (one server-rendered HTML page: no script framework, no external assets, a
// small script, served at /status.js, that reloads it) and /sessions.json. Every text from outside
// is escaped; no setting that is a secret is ever read here.
#include <string>

#include "status/history.h"
#include "status/status_sources.h"

namespace kavix::status {

std::string statusPage(const StatusSources& sources, const History& history,
                       const std::string& statusAddress);
std::string sessionsJson(const StatusSources& sources);

}  // namespace kavix::status
