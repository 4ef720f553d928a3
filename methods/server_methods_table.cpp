// The remote methods of TServerMethods1 as the server class publishes them: names, typed
// inputs in order, and the call.
#include "methods/server_methods.h"

namespace kavix::methods {
namespace {

// These three helpers fix a parameter's wire type. The type chosen here must match the accessor
// that later reads the same position: text with str, integer with int32, dateTime with stamp.
service::MethodParameter text(const char* name) {
    return {name, ValueType::String};
}
service::MethodParameter integer(const char* name) {
    return {name, ValueType::Int32};
}
service::MethodParameter dateTime(const char* name) {
    return {name, ValueType::Timestamp};
}

// Positions are not range-checked, so the input vector must hold at least as many values as the
// method declares. The reference points into that vector and lasts only as long as it does.
const std::string& str(const std::vector<Value>& in, std::size_t i) {
    return in[i].get<std::string>();
}
std::int32_t int32(const std::vector<Value>& in, std::size_t i) {
    return in[i].get<std::int32_t>();
}
const Timestamp& stamp(const std::vector<Value>& in, std::size_t i) {
    return in[i].get<Timestamp>();
}

}  // namespace

// The entries capture this, so the table must not be used after the module it was made from is
// gone.
service::MethodTable TServerMethods1::makeMethodTable() {
    using Inputs = const std::vector<Value>&;
    service::MethodTable t;
    t["KAVIX_AuthenticationTest"] = {
        {text("database"), text("username"), text("password"), text("ipaddress")},
        [this](Inputs in) {
            return KAVIX_AuthenticationTest(str(in, 0), str(in, 1), str(in, 2), str(in, 3));
        }};
    t["KAVIX_AuthenticationServer"] = {
        {text("database"), text("ipaddress")},
        [this](Inputs in) { return KAVIX_AuthenticationServer(str(in, 0), str(in, 1)); }};
    t["KAVIX_RetrieveMenu"] = {{text("KavixUser")},
                               [this](Inputs in) { return KAVIX_RetrieveMenu(str(in, 0)); }};
    // The order of the declared inputs is the order of the indexes: the team is declared first and
    // read as int32 at 0, the date second and read as stamp at 1. Moving one without the other
    // would read a value as the wrong type.
    t["KAVIX_AttendanceTeam"] = {{integer("team"), dateTime("rundate")}, [this](Inputs in) {
                                     return KAVIX_AttendanceTeam(int32(in, 0), stamp(in, 1));
                                 }};
    t["KAVIX_ActiveTeamList"] = {{text("username"), dateTime("rundate")}, [this](Inputs in) {
                                     return KAVIX_ActiveTeamList(str(in, 0), stamp(in, 1));
                                 }};
    t["KAVIX_ActivityChart"] = {{text("username"), dateTime("rundate")}, [this](Inputs in) {
                                    return KAVIX_ActivityChart(str(in, 0), stamp(in, 1));
                                }};
    t["KAVIX_MainMenuStats"] = {{text("username"), dateTime("rundate")}, [this](Inputs in) {
                                    return KAVIX_MainMenuStats(str(in, 0), stamp(in, 1));
                                }};
    // Text and integer inputs alternate here, so indexes 1 and 4 are the ones read with int32.
    t["KAVIX_LogAccess"] = {{text("username"), integer("module"), text("action"), text("version"),
                             integer("processtime")},
                            [this](Inputs in) {
                                return KAVIX_LogAccess(str(in, 0), int32(in, 1), str(in, 2),
                                                       str(in, 3), int32(in, 4));
                            }};
    // Every call, failed or not, leaves a fresh copy of the state for monitoring.
    for (auto& [name, method] : t) {
        // The original call is moved into the new lambda before the assignment replaces it, so the
        // wrapper holds the only copy and does not call itself. The loop runs after the last entry
        // is added; an entry added below it would not publish.
        method.invoke = [this, call = std::move(method.invoke)](Inputs in) {
            PublishOnExit publish{*this};
            // The result is formed before publish is destroyed, so the published copy includes
            // what the call changed.
            return call(in);
        };
    }
    return t;
}

}  // namespace kavix::methods
