#pragma once
// The demo site: a deterministic greenhouse site relative to the day it is loaded, so that every
// catalogue statement has meaningful rows. With a worker count it becomes a benchmark site.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apps/admin/demo/row_sink.h"
#include "common/value.h"

namespace kavix::admin {

struct DemoOptions {
    Date today;                     // the site's "today": work rows run up to and including it
    int workers = 0;                // 0: the demo site; N: N workers with a year of work rows
    std::uint64_t seed = 20190722;  // fixed: the same day gives the same site
};

struct DemoAccount {
    std::string user;  // database account name, upper case as DB2 reports it
    std::string role;  // one line for the operator
    bool service = false;
    bool readOnly = false;  // reads only (and adds to the access log): the role reader
};

// The accounts that the site's rows name (access rights, workers' accounts). Their passwords
// live in the account store only; the generator never sees them.
const std::vector<DemoAccount>& demoAccounts();

// Called now and then with a stage name and progress within it.
using DemoProgress = std::function<void(std::string_view stage, long done, long total)>;

// Writes the whole site through `sink`; returns rows written per table ("LBR2.WORKDATA" -> n).
std::map<std::string, long> generateDemoSite(const DemoOptions& options, RowSink& sink,
                                             const DemoProgress& progress = {});

}  // namespace kavix::admin
