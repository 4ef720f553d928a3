/*
 * Turns typed calls into remote method calls whose inputs are matched by position. Each public
 * method wraps its arguments as Values and hands them to run with its own command slot; run
 * prepares the command on first use, fills the inputs, executes it and reads the string result.
 * The slots are the only state that changes between calls, and command() and commandCount() look
 * into the same ones. A new method therefore needs its slot, its name in the table and an entry in
 * both lookups.
 */
#include "client/proxy.h"

#include "common/errors.h"

namespace kavix::client {

const char* const kConnectionNilMessage =
    "Connection cannot be nil.  Make sure the connection has been opened.";

namespace {

constexpr const char* kClassPrefix = "TServerMethods1.";

// Runs in the base's initializer list, so no client object comes into being with a null or closed
// connection. It tests only at construction; a connection closed later shows up when a request is
// made.
ClientConnection* checked(ClientConnection* connection) {
    if (!connection || !connection->connected()) throw Exception(kConnectionNilMessage);
    return connection;
}

}  // namespace

// The size is part of the type and is repeated in the header: a ninth name alone does not compile,
// while a name taken out without lowering the size leaves an empty entry at the end.
const std::array<std::string_view, 8> kServerMethodNames = {
    "KAVIX_AuthenticationTest", "KAVIX_AuthenticationServer",
    "KAVIX_RetrieveMenu",       "KAVIX_AttendanceTeam",
    "KAVIX_ActiveTeamList",     "KAVIX_ActivityChart",
    "KAVIX_MainMenuStats",      "KAVIX_LogAccess"};

TDSAdminClient::TDSAdminClient(ClientConnection* connection, bool instanceOwner)
    : connection_(checked(connection)), instanceOwner_(instanceOwner) {}

TServerMethods1Client::TServerMethods1Client(ClientConnection* connection)
    : TDSAdminClient(connection, true) {}

TServerMethods1Client::TServerMethods1Client(ClientConnection* connection, bool instanceOwner)
    : TDSAdminClient(connection, instanceOwner) {}

TServerMethods1Client::~TServerMethods1Client() = default;

// `slot` is a reference to the caller's member, so a command created here is still there at the
// method's next call.
std::string TServerMethods1Client::run(std::unique_ptr<ServerMethodCommand>& slot,
                                       const char* method, std::vector<Value> inputs) {
    if (!slot) {
        // The command is built in a local and moved into the slot only after Prepare has returned.
        // If Prepare throws, the slot stays null and the next call tries again from the start.
        auto command = std::make_unique<ServerMethodCommand>(connection());
        command->CommandType = kServerMethodCommandType;
        command->Text = std::string(kClassPrefix) + method;
        command->Prepare();
        slot = std::move(command);
    }
    // Throws EConvertError, before the method is called, when the server's list has no input at
    // one of these positions. Each call sets its inputs anew, so values left by a call that failed
    // halfway are overwritten.
    for (std::size_t i = 0; i < inputs.size(); ++i) slot->setInput(i, std::move(inputs[i]));
    // A failure here leaves the prepared command in its slot, so the next call does not ask for
    // the parameter list again.
    slot->ExecuteUpdate();
    // The result follows the inputs, so its index equals their number: KAVIX_LogAccess fills 0 to
    // 4 and reads 5. Moving the values out above did not change inputs.size().
    return slot->resultString(inputs.size());
}

std::string TServerMethods1Client::KAVIX_AuthenticationTest(const std::string& database,
                                                            const std::string& username,
                                                            const std::string& password,
                                                            const std::string& ipaddress) {
    return run(FKAVIX_AuthenticationTestCommand, "KAVIX_AuthenticationTest",
               {Value(database), Value(username), Value(password), Value(ipaddress)});
}

std::string TServerMethods1Client::KAVIX_AuthenticationServer(const std::string& database,
                                                              const std::string& ipaddress) {
    return run(FKAVIX_AuthenticationServerCommand, "KAVIX_AuthenticationServer",
               {Value(database), Value(ipaddress)});
}

std::string TServerMethods1Client::KAVIX_RetrieveMenu(const std::string& KavixUser) {
    return run(FKAVIX_RetrieveMenuCommand, "KAVIX_RetrieveMenu", {Value(KavixUser)});
}

std::string TServerMethods1Client::KAVIX_AttendanceTeam(std::int32_t team,
                                                        const Timestamp& rundate) {
    // The order in the braces is the order sent: team is input 0, rundate input 1, and the result
    // is read at 2. Swapping two entries would give the server the wrong values.
    return run(FKAVIX_AttendanceTeamCommand, "KAVIX_AttendanceTeam", {Value(team), Value(rundate)});
}

std::string TServerMethods1Client::KAVIX_ActiveTeamList(const std::string& username,
                                                        const Timestamp& rundate) {
    return run(FKAVIX_ActiveTeamListCommand, "KAVIX_ActiveTeamList",
               {Value(username), Value(rundate)});
}

std::string TServerMethods1Client::KAVIX_ActivityChart(const std::string& username,
                                                       const Timestamp& rundate) {
    return run(FKAVIX_ActivityChartCommand, "KAVIX_ActivityChart",
               {Value(username), Value(rundate)});
}

std::string TServerMethods1Client::KAVIX_MainMenuStats(const std::string& username,
                                                       const Timestamp& rundate) {
    return run(FKAVIX_MainMenuStatsCommand, "KAVIX_MainMenuStats",
               {Value(username), Value(rundate)});
}

std::string TServerMethods1Client::KAVIX_LogAccess(const std::string& username, std::int32_t module,
                                                   const std::string& action,
                                                   const std::string& version,
                                                   std::int32_t processtime) {
    return run(FKAVIX_LogAccessCommand, "KAVIX_LogAccess",
               {Value(username), Value(module), Value(action), Value(version), Value(processtime)});
}

// Null means either a method not yet called or a name not in the list; a name with the class
// prefix is not found. The slot keeps ownership, and since a filled slot is never replaced, the
// pointer holds as long as this client does.
const ServerMethodCommand* TServerMethods1Client::command(std::string_view method) const {
    // Holds the addresses of the slots because a unique_ptr cannot be copied into the table.
    const std::pair<std::string_view, const std::unique_ptr<ServerMethodCommand>*> slots[] = {
        {"KAVIX_AuthenticationTest", &FKAVIX_AuthenticationTestCommand},
        {"KAVIX_AuthenticationServer", &FKAVIX_AuthenticationServerCommand},
        {"KAVIX_RetrieveMenu", &FKAVIX_RetrieveMenuCommand},
        {"KAVIX_AttendanceTeam", &FKAVIX_AttendanceTeamCommand},
        {"KAVIX_ActiveTeamList", &FKAVIX_ActiveTeamListCommand},
        {"KAVIX_ActivityChart", &FKAVIX_ActivityChartCommand},
        {"KAVIX_MainMenuStats", &FKAVIX_MainMenuStatsCommand},
        {"KAVIX_LogAccess", &FKAVIX_LogAccessCommand},
    };
    for (const auto& [name, slot] : slots) {
        if (name == method) return slot->get();
    }
    return nullptr;
}

int TServerMethods1Client::commandCount() const {
    int n = 0;
    for (const auto* slot :
         {&FKAVIX_AuthenticationTestCommand, &FKAVIX_AuthenticationServerCommand,
          &FKAVIX_RetrieveMenuCommand, &FKAVIX_AttendanceTeamCommand, &FKAVIX_ActiveTeamListCommand,
          &FKAVIX_ActivityChartCommand, &FKAVIX_MainMenuStatsCommand, &FKAVIX_LogAccessCommand}) {
        // A method whose Prepare failed is not counted; one that was prepared but failed while
        // running is.
        if (*slot) ++n;
    }
    return n;
}

}  // namespace kavix::client
