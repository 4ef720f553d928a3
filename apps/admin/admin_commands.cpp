/*
 * Carries out one kavix-admin command line. The arguments are split into words and options, the
 * command name and the command each option belongs to are checked, and only then is an embedded or
 * PostgreSQL engine built. Admin runs the command on that engine and talks to the operator through
 * the AdminIo streams alone. Failures travel upwards as exceptions to the last runAdmin, which
 * turns them into a message and an exit code. loadDemoSite takes the same route with streams held
 * in memory, so programs and operators get the same demo site.
 */
#include "apps/admin/admin_commands.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

#include "apps/admin/demo/row_sink.h"
#include "apps/admin/demo/site.h"
#include "apps/admin/site_engine.h"
#include "apps/admin/site_store.h"
#include "apps/admin/sql_script.h"
#include "apps/toolkit/command_words.h"
#include "apps/toolkit/options.h"
#include "common/errors.h"
#include "common/settings.h"

namespace kavix::admin {

const char* const kAdminUsage =
    "Usage: kavix-admin [--data DIR] COMMAND ...\n"
    "  create DATABASE                       create an empty embedded database\n"
    "  account add DATABASE USER [--role R]  add an account (password from a prompt or stdin);\n"
    "                                        R is service, reader, writer (default) or admin\n"
    "  account grant DATABASE USER [--role R] let a PostgreSQL account of other sites sign in\n"
    "                                        to DATABASE too (embedded: give an account from\n"
    "                                        before roles its role); its password stays\n"
    "  account password DATABASE USER        set an account's password (same)\n"
    "  account remove DATABASE USER          remove an account\n"
    "  account list DATABASE                 list the accounts\n"
    "  demo DATABASE [--workers N]           load the demo site (or N workers for benchmarks)\n"
    "  sql DATABASE --user USER [--format table|csv|json] [NAME=TYPE:VALUE...]\n"
    "                                        run the statements on stdin, each ended by ';';\n"
    "                                        NAME=TYPE:VALUE fills the parameter marker :NAME\n"
    "--data names a data directory of embedded databases; without it the settings file decides:\n"
    "its DataDirectory, or with Driver \"odbc\" the PostgreSQL server of OdbcConnectionTemplate,\n"
    "signed in as KAVIX_ADMIN_USER (default postgres) with KAVIX_ADMIN_PASSWORD or\n"
    "KAVIX_ADMIN_PASSWORD_FILE (else asked). Passwords never come from the\n"
    "command line: sql takes KAVIX_DB_PASSWORD or asks (--user KAVIX_ADMIN_USER: as above);\n"
    "demo takes KAVIX_DEMO_PASSWORD_<USER> or KAVIX_DEMO_PASSWORD or makes random ones and\n"
    "prints them once. Existing accounts keep their passwords.\n";

namespace {

// A mistake in the command line, as opposed to a failure of the work: runAdmin answers it with the
// usage text and kUsage, where other exceptions give kFailed and only their message.
struct UsageError : Exception {
    using Exception::Exception;
};

struct Args {
    // The command itself is words[0], so the operands start at index 1.
    std::vector<std::string> words;  // command and operands
    // Keyed by the option with its dashes, such as "--data".
    std::map<std::string, std::string> options;
};

Args parse(const std::vector<std::string>& args) {
    try {
        tools::Options o =
            tools::parseOptions(args, {"--data", "--workers", "--user", "--format", "--role"});
        // Help joins the other options in the map, so run looks in one place; only the key counts,
        // its value stays empty.
        if (o.help) o.values["--help"] = "";
        return {std::move(o.words), std::move(o.values)};
    } catch (const tools::OptionError& e) {
        // Rethrown as UsageError so that the usage text follows the message and the exit code is
        // 2.
        throw UsageError(e.what());
    }
}

// `n` counts the command word too: "create DATABASE" is 2, "account add DATABASE USER" is 4. The
// words must not be empty, which run has settled before it calls this.
void expectOperands(const Args& a, std::size_t n) {
    if (a.words.size() != n) throw UsageError("Wrong number of operands for " + a.words[0]);
}

// Draws 20 characters independently, each straight from the random device, so there is no seed
// from which a password could be worked out again.
std::string randomPassword() {
    // No look-alike characters: the operator copies these by hand.
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;  // the kernel's random source
    // Both bounds are inclusive and sizeof counts the closing null: 56 characters make 57 bytes,
    // so the last index is 55.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
    std::string out;
    for (int i = 0; i < 20; ++i) out += kAlphabet[pick(device)];
    return out;
}

class Admin {
  public:
    // Keeps references only: the io, the clock and the engine must outlive this object, as they do
    // in run.
    Admin(AdminIo& io, const Clock& clock, SiteEngine& engine)
        : io_(io), clock_(clock), engine_(engine) {}

    void create(const std::string& database) {
        const std::string name = checkedDatabaseName(database);
        engine_.create(name);
        io_.out << "Created database " << name << engine_.where(name) << "\n";
    }

    // `role` matters to "add" and "grant" only. The engine is given the user name as typed; the
    // normalised form serves the messages. A missing database is reported before the action is
    // looked at.
    void account(const std::string& action, const std::string& database, const std::string& user,
                 AccountRole role) {
        const std::string name = existing(database);
        const std::string account = normaliseName(user);
        if (action == "add") {
            // Checked before the password is asked for: an account that exists keeps its own.
            switch (engine_.accountPlace(name, user)) {
                case AccountPlace::kNone:
                    break;
                case AccountPlace::kHere:
                    throw Exception("Account " + account + " already exists in " + name +
                                    "; its password is unchanged (kavix-admin account password "
                                    "changes it)");
                // Adding is refused because the server already knows the name. The message spells
                // out the grant command with the role asked for, so with no --role it ends in the
                // default, writer.
                case AccountPlace::kOtherSite:
                    throw Exception("Account " + account +
                                    " already exists on this server for another site; its "
                                    "password is unchanged. To let it sign in to " +
                                    name + " too: kavix-admin account grant " + name + " " +
                                    account + " --role " + roleWord(role));
                case AccountPlace::kOtherRole:
                    throw Exception("The database server has a role " + account +
                                    " that is no account of a site; choose another name");
            }
            // The password is read while the arguments are evaluated, so an empty or mistyped one
            // throws before the engine is called.
            engine_.addAccount(name, user, readNewPassword(io_, user), role);
            io_.out << "Added account " << account << " to " << name << roleText(role) << "\n";
        } else if (action == "grant") {
            engine_.grantAccount(name, user, role);
            io_.out << "Granted account " << account << " the " << roleWord(role) << " role in "
                    << name << "; its password is unchanged\n";
        } else if (action == "password") {
            engine_.setPassword(name, user, readNewPassword(io_, user));
            io_.out << "Changed the password of " << normaliseName(user) << "\n";
        } else if (action == "remove") {
            engine_.removeAccount(name, user);
            io_.out << "Removed account " << normaliseName(user) << "\n";
        } else {
            throw UsageError("Unknown account action " + action);
        }
    }

    void listAccounts(const std::string& database) {
        for (const auto& u : engine_.listing(existing(database))) io_.out << u << "\n";
    }

    // Creates the database if needed, fills it in one transaction and then adds the accounts.
    // `workers` 0 means the normal site, a positive number the benchmark one. A database created
    // here is not dropped when loading fails.
    void demo(const std::string& database, int workers) {
        const std::string name = checkedDatabaseName(database);
        if (!engine_.exists(name)) {
            engine_.create(name);
            io_.err << "Created database " << name << "\n";
        }
        auto connection = engine_.openAsOwner(name);
        {
            // A database that exists but has no workers is accepted. The inner block ends the
            // cursor and the statement before the transaction begins on the same connection.
            auto count = connection->prepare("SELECT COUNT(*) FROM LBR2.EMPLOYEE");
            auto cursor = count->open({});
            Row row;
            if (cursor->next(row) && row[0].toInt64() > 0)
                throw Exception("Database " + name +
                                " already holds workers; load the demo site into a new database");
        }
        DemoOptions options;
        // Taken from the clock handed in, not from the system, so a caller with a fixed clock gets
        // a site for a fixed day.
        options.today = clock_.now().date;
        options.workers = workers;
        std::string lastStage;
        // Keeps one line per stage on the error stream, which leaves standard output to the
        // result. Within a stage the carriage return overwrites the line instead of adding new
        // ones.
        auto progress = [&](std::string_view stage, long done, long total) {
            if (stage != lastStage) {
                if (!lastStage.empty()) io_.err << "\n";
                // Copied into a string, since the view need not stay valid after this call.
                lastStage = stage;
                io_.err << "Loading " << stage << " ...";
            }
            // `done` counts from 0 and the text from 1: with a total of 25 the line is redrawn at
            // 0, 10, 20 and 24, shown as day 1, 11, 21 and 25. A stage of one step shows its name
            // only.
            if (total > 1 && (done % 10 == 0 || done + 1 == total))
                io_.err << "\rLoading " << stage << " ... day " << done + 1 << " of " << total;
            io_.err.flush();
        };
        std::map<std::string, long> counts;
        // All rows go in as one transaction, so a load that breaks off leaves no half-filled site
        // that the worker check would then refuse.
        connection->beginTransaction();
        try {
            ConnectionSink sink(*connection);
            counts = generateDemoSite(options, sink, progress);
            connection->commit();
        } catch (...) {
            // Ends the progress line, so that the error message starts on a line of its own.
            io_.err << "\n";
            try {
                // A failing rollback is swallowed: the exception that stopped the load says more
                // and is the one rethrown below.
                connection->rollback();
            } catch (const std::exception&) {
            }
            throw;
        }
        io_.err << "\n";
        // The rows are committed by now. If adding an account fails further down, the site stays
        // loaded and a second run is refused because it holds workers.
        connection->close();

        // Demo accounts: existing ones keep their passwords; new ones get the operator's or
        // a random one, shown here once and stored nowhere else but as a hash.
        const auto users = engine_.accounts(name);
        io_.out << "Demo site loaded into " << name << " for " << options.today.year << "-"
                << (options.today.month < 10 ? "0" : "") << options.today.month << "-"
                << (options.today.day < 10 ? "0" : "") << options.today.day << ".\nAccounts:\n";
        for (const auto& a : demoAccounts()) {
            // Service is tested first, so an account marked both service and read-only becomes a
            // service account.
            const AccountRole role = a.service    ? AccountRole::kService
                                     : a.readOnly ? AccountRole::kReader
                                                  : AccountRole::kWriter;
            io_.out << "  " << a.user << "  ";
            // The list read above answers for accounts of this database; the engine is asked only
            // about names that are not in it.
            const AccountPlace place = std::find(users.begin(), users.end(), a.user) != users.end()
                                           ? AccountPlace::kHere
                                           : engine_.accountPlace(name, a.user);
            if (place == AccountPlace::kHere) {
                io_.out << "(exists, password unchanged)";
            } else if (place == AccountPlace::kOtherSite) {
                // The same demo account on a second demo site: one role, one password.
                engine_.grantAccount(name, a.user, role);
                io_.out << "(exists for another site, password unchanged; granted "
                        << roleWord(role) << " here)";
            } else if (place == AccountPlace::kOtherRole) {
                io_.out << "(not added: the database server has a role of this name that is no "
                           "account)";
            } else if (auto pw = io_.env("KAVIX_DEMO_PASSWORD_" + a.user)) {
                // The variable for one user is tried before the general one, so a single account
                // can differ from the rest.
                engine_.addAccount(name, a.user, *pw, role);
                io_.out << "(password from KAVIX_DEMO_PASSWORD_" << a.user << ")";
            } else if (auto all = io_.env("KAVIX_DEMO_PASSWORD")) {
                engine_.addAccount(name, a.user, *all, role);
                io_.out << "(password from KAVIX_DEMO_PASSWORD)";
            } else {
                const std::string pw = randomPassword();
                engine_.addAccount(name, a.user, pw, role);
                // Printed only after the account was added, so no password is shown for an account
                // that was not made.
                io_.out << pw;
            }
            io_.out << "  " << a.role << "\n";
        }
        io_.out << "Rows:\n";
        long total = 0;
        // The map is ordered, so the tables come out sorted by name.
        for (const auto& [table, n] : counts) {
            io_.out << "  " << table << " " << n << "\n";
            total += n;
        }
        io_.out << "  total " << total << "\n";
    }

    // Signs in first and reads the script afterwards. The result is that of runSqlScript; false
    // makes the exit code kFailed.
    bool sql(const std::string& database, const std::string& user, const SqlRun& run) {
        // The sign-in says when there is no such database; on PostgreSQL asking beforehand
        // would need the administrator.
        const std::string name = checkedDatabaseName(database);
        // The administrator signs in as for the other commands, under the name as given.
        auto connection =
            engine_.isAdministrator(user)
                ? engine_.openAsOwner(name)
                : engine_.connectAs(name, user, readPassword(io_, user, "KAVIX_DB_PASSWORD"));
        // Standard input is read to its end before the first statement runs. It can belong to the
        // script entirely because readPassword uses the environment or the terminal, never this
        // stream.
        const std::string script{std::istreambuf_iterator<char>(io_.in), {}};
        return runSqlScript(*connection, script, run, io_.out, io_.err);
    }

  private:
    // " as writer": the role where the engine keeps one.
    std::string roleText(AccountRole role) {
        return engine_.keepsRoles() ? " as " + roleWord(role) : std::string();
    }

    // The common entry check of the account commands: gives back the checked name, which callers
    // use from then on in place of the text typed.
    std::string existing(const std::string& database) {
        const std::string name = checkedDatabaseName(database);
        if (!engine_.exists(name))
            throw Exception("Database " + name + " does not exist" + engine_.where(name));
        return name;
    }

    AdminIo& io_;
    const Clock& clock_;
    SiteEngine& engine_;
};

// Checks what it can without a database, picks the engine and hands over to Admin. Problems leave
// as exceptions; the return value is the exit code.
int run(const Args& a, AdminIo& io, const Clock& clock,
        const std::function<Settings()>& loadSettings) {
    // Asking for help wins over everything else and is a success on standard output. An empty
    // command line gets the same text on the error stream, with kUsage.
    if (a.options.count("--help") || a.words.empty()) {
        (a.words.empty() && !a.options.count("--help") ? io.err : io.out) << kAdminUsage;
        return static_cast<int>(a.words.empty() && !a.options.count("--help") ? ExitCode::kUsage
                                                                              : ExitCode::kOk);
    }
    const std::string& command = a.words[0];
    // The last branch of the dispatch below takes whatever is left to be "sql", so a new command
    // needs an entry here and a branch there.
    static const char* const kCommands[] = {"create", "account", "demo", "sql"};
    if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands))
        throw UsageError("Unknown command " + command);
    // An option given to the wrong command is refused, not ignored: "create site1 --role admin"
    // ends with "--role belongs to the account command".
    auto optionFor = [&](const char* option, const std::string& cmd) {
        if (a.options.count(option) && command != cmd)
            throw UsageError(std::string(option) + " belongs to the " + cmd + " command");
    };
    optionFor("--workers", "demo");
    optionFor("--user", "sql");
    optionFor("--format", "sql");
    optionFor("--role", "account");
    const AccountRole role =
        a.options.count("--role") ? parseRole(a.options.at("--role")) : AccountRole::kWriter;

    std::unique_ptr<SiteEngine> engine;
    // With --data the settings are never loaded, so a missing or broken settings file does not
    // matter. Without it the "odbc" driver wins, even if a data directory is set as well.
    if (a.options.count("--data")) {
        engine = makeEmbeddedEngine(a.options.at("--data"), clock);
    } else {
        const Settings settings = loadSettings();
        if (settings.connectionDefaults.driver == "odbc")
            engine = makePostgresEngine(settings, io, clock);
        else if (!settings.dataDirectory.empty())
            engine = makeEmbeddedEngine(settings.dataDirectory, clock);
        else
            throw Exception("No --data given, and the settings give no DataDirectory");
    }
    Admin admin(io, clock, *engine);
    if (command == "create") {
        expectOperands(a, 2);
        admin.create(a.words[1]);
    } else if (command == "account") {
        // Listing takes no user and so has three words; everything else under "account" must have
        // four.
        if (a.words.size() == 3 && a.words[1] == "list") {
            admin.listAccounts(a.words[2]);
        } else {
            expectOperands(a, 4);
            admin.account(a.words[1], a.words[2], a.words[3], role);
        }
    } else if (command == "demo") {
        expectOperands(a, 2);
        // Stays 0 without --workers, which demo takes as the normal site.
        int workers = 0;
        if (a.options.count("--workers")) {
            const std::string& text = a.options.at("--workers");
            std::size_t used = 0;
            try {
                // stoi stops at the first character that is no digit: "12x" gives 12 with `used` 2
                // of 3 characters, and the length test below refuses it.
                workers = std::stoi(text, &used);
            } catch (const std::exception&) {
                // Text without a number fails the length test this way. For an empty text the
                // lengths agree, but `workers` is still 0 and fails the range test.
                used = 0;
            }
            if (used != text.size() || workers < 1 || workers > 1000000)
                throw UsageError("--workers needs a number from 1 to 1000000");
        }
        admin.demo(a.words[1], workers);
    } else {
        // No fixed count here, as any number of parameters may follow the database name.
        if (a.words.size() < 2) throw UsageError("sql takes a database name");
        if (!a.options.count("--user")) throw UsageError("sql needs --user USER");
        // Checked before the password is asked for.
        SqlRun run;
        // A bad format or parameter is a mistake in the command line, so whatever the helpers
        // throw becomes a UsageError.
        try {
            if (a.options.count("--format"))
                run.format = tools::parseRowFormat(a.options.at("--format"));
            for (std::size_t i = 2; i < a.words.size(); ++i)
                run.params.push_back(tools::providerParam(a.words[i]));
        } catch (const std::exception& e) {
            throw UsageError(e.what());
        }
        if (!admin.sql(a.words[1], a.options.at("--user"), run))
            return static_cast<int>(ExitCode::kFailed);
    }
    return static_cast<int>(ExitCode::kOk);
}

}  // namespace

void loadDemoSite(const std::filesystem::path& data, const std::string& name,
                  const std::string& password, const Clock& clock) {
    std::istringstream in;
    std::ostringstream out, err;
    // The hidden prompt is left empty because demo never asks for a password: calling it would
    // throw.
    AdminIo io{in,
               out,
               err,
               false,
               [&](const std::string& variable) -> std::optional<std::string> {
                   // Only the general variable is answered. The lookup for a single user finds
                   // nothing, so each account that is added gets `password`.
                   if (variable == "KAVIX_DEMO_PASSWORD") return password;
                   return std::nullopt;
               },
               {}};
    // The last argument only satisfies the signature and is not called, since --data is given. The
    // captured error stream becomes part of the exception.
    if (runAdmin({"--data", data.string(), "demo", name}, io, clock,
                 [] { return std::filesystem::path(); }) != 0)
        throw Exception("demo " + name + " failed: " + err.str());
}

int runAdmin(const std::vector<std::string>& args, AdminIo& io, const Clock& clock,
             const std::function<std::filesystem::path()>& defaultDataDir) {
    // The lambda returns Settings, which selects the other overload; one returning a path would
    // call this function again without end.
    return runAdmin(args, io, clock, [&] {
        Settings s;
        s.dataDirectory = defaultDataDir();
        return s;
    });
}

int runAdmin(const std::vector<std::string>& args, AdminIo& io, const Clock& clock,
             const std::function<Settings()>& loadSettings) {
    // The handler for UsageError has to stand first: it is an Exception too, and the general
    // handler would take it and drop the usage text.
    try {
        return run(parse(args), io, clock, loadSettings);
    } catch (const UsageError& e) {
        io.err << "kavix-admin: " << e.what() << "\n" << kAdminUsage;
        return static_cast<int>(ExitCode::kUsage);
    } catch (const std::exception& e) {
        io.err << "kavix-admin: " << e.what() << "\n";
        return static_cast<int>(ExitCode::kFailed);
    }
}

}  // namespace kavix::admin
