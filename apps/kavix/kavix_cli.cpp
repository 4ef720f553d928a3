/*
 * Turns command-line words or script lines into checked commands and runs them on the server over
 * one connection. runKavix parses the global options, prepares a command given there and gathers
 * the connection options, all before it connects. A script line goes through the same prepare and
 * Runner::run steps, on the one Runner that every line shares, so a failed line leaves the session
 * to the next. How an error is reported depends on its exception type, which is why UsageError and
 * ArgumentError are kept apart from other failures.
 */
#include "apps/kavix/kavix_cli.h"

#include <charconv>
#include <map>
#include <string_view>

#include "apps/toolkit/command_words.h"
#include "apps/toolkit/options.h"
#include "apps/toolkit/row_output.h"
#include "client/client_connection.h"
#include "client/client_dataset.h"
#include "client/proxy.h"
#include "client/remote_error.h"
#include "common/errors.h"
#include "common/settings.h"
#include "common/text.h"

namespace kavix::cli {

using tools::RowFormat;

const char* const kKavixUsage =
    "Usage: kavix [OPTIONS] [COMMAND [ARG...]]\n"
    "  call METHOD [ARG...]                      call TServerMethods1.METHOD; each ARG takes the\n"
    "                                            type of the method's parameter; @env:NAME\n"
    "                                            stands for the environment variable NAME\n"
    "  methods                                   list the remote methods and their parameters\n"
    "  providers                                 list the providers\n"
    "  params PROVIDER                           show a provider's parameters\n"
    "  read PROVIDER [NAME=TYPE:VALUE...] [--packet N]   read rows (N per request)\n"
    "  exec PROVIDER [NAME=TYPE:VALUE...]        execute a provider's statement\n"
    "Without a command, commands are read from standard input, one per line, and all run in\n"
    "one session. NAME=TYPE:VALUE: every parameter of the provider, each by its NAME as params\n"
    "shows it, in any order. TYPE: string, widestring, integer, bigint, double, decimal,\n"
    "date, time, datetime, blob (hexadecimal, or @file:PATH for a file's bytes), untyped,\n"
    "null.\n"
    "Options: --settings FILE, --host HOST, --port PORT, --format table|csv|json, --help.\n"
    "--no-reconnect: fail instead of connecting again and signing in again when the server\n"
    "closes the session (by default kavix does, and says so on standard error).\n"
    "TLS: --tls connects to the server's TLS listener (TlsPort of the settings file unless\n"
    "--port is given) and checks its certificate against --ca FILE (else the system's trusted\n"
    "CAs) and the host name; --cert FILE --key FILE present a client certificate.\n"
    "Transport credentials and cipher key: TransportUser, TransportPassword and\n"
    "TransportCipherKey of the settings file ($KAVIX_SETTINGS when --settings is not given), or\n"
    "KAVIX_TRANSPORT_USER, KAVIX_TRANSPORT_PASSWORD and KAVIX_CIPHER_KEY, which take\n"
    "precedence. They are never taken from the command line.\n";

namespace {

// Method names go to the server with this prefix; call adds it where the user left it out, and
// methods shows the names without it.
constexpr const char* kClassPrefix = "TServerMethods1.";
constexpr const char* kEnvPrefix = "@env:";

// A mistake in the words of a command. It derives from Exception, so a handler for it must stand
// before the one for std::exception, or its own treatment is lost.
struct UsageError : Exception {
    using Exception::Exception;
};

// Errors of a call's arguments, found once the method's parameter list has arrived: still a
// usage error of the command line (its kind stays EConvertError).
struct ArgumentError : EConvertError {
    using EConvertError::EConvertError;
};

// --settings, --host and --port are known after the command too, so that a script line using
// them hears why it cannot.
tools::Options options(const std::vector<std::string>& args, bool untilFirstWord = false) {
    // The option table is the same for both passes. With untilFirstWord, parsing ends at the
    // command name and the rest stays in words, so that prepare can parse the command's own
    // options.
    try {
        return tools::parseOptions(
            args,
            {"--settings", "--host", "--port", "--format", "--packet", "--ca", "--cert", "--key"},
            {"--tls", "--no-reconnect"}, untilFirstWord);
    } catch (const tools::OptionError& e) {
        // Converted so that a bad option is handled like every other usage mistake, not as a
        // failure of KIND and message.
        throw UsageError(e.what());
    }
}

// Accepts 1 to `high`, both included.
long positiveNumber(const std::string& text, const std::string& option, long high) {
    long v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that is no digit and still reports success, so p
    // must have reached the end: "50x" leaves p at the x and is refused. A number too large for
    // long sets ec.
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < 1 || v > high) {
        throw UsageError(option + " takes a number from 1 to " + std::to_string(high));
    }
    return v;
}

// A command with its words checked and its typed values converted: everything that can be
// known without the server.
struct Command {
    std::string name;
    std::vector<std::string> operands;    // after the name; call's arguments resolved
    std::vector<protocol::Param> params;  // read and exec
    long packet = 0;                      // read: rows per request; 0 for all at once
    // Also the form in which this command's errors are printed.
    RowFormat format = RowFormat::Table;
};

// Secrets such as a database password need not stand on the command line.
std::string argument(const std::string& word, KavixIo& io) {
    // Only a word that begins with the prefix is looked up; with it further inside, the word is
    // passed on as it is. A variable that is set but empty gives an empty argument, since only an
    // absent one is an error.
    if (word.rfind(kEnvPrefix, 0) != 0) return word;
    const std::string name = word.substr(std::string(kEnvPrefix).size());
    auto value = io.env(name);
    if (!value) throw UsageError("The environment variable " + name + " is not set");
    return *value;
}

// Throws UsageError for a malformed command and EConvertError or EOSError for a value.
Command prepare(const std::vector<std::string>& args, RowFormat defaultFormat, KavixIo& io) {
    const tools::Options o = options(args);
    // A command from the command line comes through here too, so these options are refused after
    // the command word there as well. They concern the connection, which all commands of a session
    // share.
    for (const char* name : {"--settings", "--host", "--port", "--no-reconnect"}) {
        if (o.has(name)) {
            throw UsageError(std::string(name) +
                             " belongs on the kavix command line, not in a script");
        }
    }
    // Reached when a line holds options only, such as "--format csv".
    if (o.words.empty()) throw UsageError("No command");
    Command c;
    c.name = o.words[0];
    // The command's own --format wins; otherwise the one given before the command, or table,
    // applies.
    c.format =
        o.values.count("--format") ? tools::parseRowFormat(o.values.at("--format")) : defaultFormat;
    const std::vector<std::string> operands(o.words.begin() + 1, o.words.end());
    // Since 0 is below the accepted range, packet is 0 only when the option is absent.
    if (o.values.count("--packet")) {
        if (c.name != "read") throw UsageError("--packet belongs to the read command");
        c.packet = positiveNumber(o.values.at("--packet"), "--packet", 1000000);
    }
    if (c.name == "call") {
        if (operands.empty()) throw UsageError("call takes a method name");
        // The method name is taken as written; only the words after it may stand for environment
        // variables. They stay text here, because their types are known only once call has the
        // server's parameter list.
        c.operands.push_back(operands[0]);
        for (std::size_t i = 1; i < operands.size(); ++i)
            c.operands.push_back(argument(operands[i], io));
    } else if (c.name == "providers" || c.name == "methods") {
        if (!operands.empty()) throw UsageError(c.name + " takes no operands");
    } else if (c.name == "params") {
        if (operands.size() != 1) throw UsageError("params takes one provider name");
        c.operands = operands;
    } else if (c.name == "read" || c.name == "exec") {
        if (operands.empty()) throw UsageError(c.name + " takes a provider name");
        // Each word carries its own type, so the values are converted here and a malformed one is
        // found before any request. Names are compared with the provider's later, in byName.
        c.operands = {operands[0]};
        for (std::size_t i = 1; i < operands.size(); ++i)
            c.params.push_back(tools::providerParam(operands[i]));
    } else {
        throw UsageError("Unknown command " + c.name);
    }
    return c;
}

// The session: one connection and the provider access built on it. connect must succeed before run
// is called, and the KavixIo passed in must outlive the Runner.
class Runner {
  public:
    explicit Runner(KavixIo& io) : io_(io) {}

    void connect(const client::ConnectionOptions& options) {
        connection_.open(options);
        // provider_ is given the address of connection_, so a connected Runner must not be copied
        // or moved.
        provider_ = client::DSProviderConnection(&connection_, "TServerMethods1");
    }

    // One prepared command; throws on failure.
    void run(const Command& c) {
        if (c.name == "call") {
            call(c.operands);
        } else if (c.name == "methods") {
            methods(c.format);
        } else if (c.name == "providers") {
            std::vector<Row> rows;
            for (auto& name : connection_.listProviders()) rows.push_back({Value(name)});
            print(c.format, {"PROVIDER"}, rows);
        } else if (c.name == "params") {
            std::vector<Row> rows;
            for (const auto& p : connection_.providerParameters(c.operands[0])) {
                rows.push_back({Value(p.name), Value(tools::typeWord(p.type)),
                                Value(static_cast<std::int32_t>(p.size)), p.value});
            }
            print(c.format, {"NAME", "TYPE", "SIZE", "VALUE"}, rows);
        } else {
            // A new dataset for each command, so parameters and rows of one script line do not
            // reach the next. The branch needs no name test beyond exec, because prepare lets no
            // other names through than those handled here.
            client::ClientDataSet data(&provider_);
            data.ProviderName = c.operands[0];
            // Without given parameters the server's list is not requested, and data.Params() stays
            // as the dataset has it.
            if (!c.params.empty()) data.Params() = byName(c.operands[0], c.params);
            if (c.name == "exec") {
                data.Execute();
                io_.out << "Executed " << c.operands[0] << ".\n";
                return;
            }
            // Set before Open, so that the first request is limited too. Without --packet the
            // dataset keeps its own default.
            if (c.packet > 0) data.PacketRecords = c.packet;
            data.Open();
            // All rows are in memory before the first is printed; --packet changes the size of the
            // requests, not the amount held.
            data.FetchAll();
            std::vector<std::string> names;
            for (const auto& f : data.Fields()) names.push_back(f.column.name);
            print(c.format, names, data.Rows());
        }
    }

  private:
    // The protocol carries a provider's parameters by position: the given ones are put in the
    // order of the server's list, each found by its name as the server spells it.
    std::vector<protocol::Param> byName(const std::string& provider,
                                        const std::vector<protocol::Param>& given) {
        // With the server's list A, B and the words B=..., A=..., the result is A, B. The list is
        // requested on each call, and its names are gathered first because both error messages
        // below quote them.
        const auto expected = connection_.providerParameters(provider);
        std::string names;
        for (const auto& p : expected) names += (names.empty() ? "" : ", ") + p.name;
        const std::string list = expected.empty() ? provider + " has no parameters"
                                                  : "the parameters of " + provider + ": " + names;
        std::vector<protocol::Param> ordered;
        std::vector<bool> used(given.size(), false);
        std::string missing;
        for (const auto& want : expected) {
            bool found = false;
            // The loop goes on after a match, so that a second value for the same name is noticed
            // instead of being dropped.
            for (std::size_t i = 0; i < given.size(); ++i) {
                // The comparison is case-sensitive; a name that differs only in case stays unused
                // and gets a hint below.
                if (given[i].name != want.name) continue;
                if (found) throw UsageError("The parameter " + want.name + " is given twice");
                found = true;
                used[i] = true;
                ordered.push_back(given[i]);
            }
            if (!found) missing += (missing.empty() ? "" : ", ") + want.name;
        }
        // Unknown names are reported before missing ones, because one misspelling causes both. If
        // the server has Id and the user gives ID, then Id is missing and ID unused; the message
        // "No parameter ID (Id?)" points at the cause.
        for (std::size_t i = 0; i < given.size(); ++i) {
            if (used[i]) continue;
            std::string hint;
            for (const auto& want : expected) {
                if (upperCase(want.name) == upperCase(given[i].name)) {
                    hint = " (" + want.name + "?)";
                }
            }
            throw UsageError("No parameter " + given[i].name + hint + ": " + list);
        }
        if (!missing.empty()) throw UsageError("Missing " + missing + ": " + list);
        return ordered;
    }

    // The method names are the client's (no request lists them); their parameters the server's.
    void methods(RowFormat format) {
        std::vector<Row> rows;
        // One request per method. A parameter that is not an input supplies the RESULT column,
        // which stays empty for a method without one.
        for (const std::string_view name : client::kServerMethodNames) {
            std::string inputs, result;
            for (const auto& p : connection_.methodParameters(kClassPrefix + std::string(name))) {
                const std::string word = tools::typeWord(p.type);
                if (p.direction == protocol::ParamDirection::Input) {
                    inputs += (inputs.empty() ? "" : ", ") + p.name + " " + word;
                } else {
                    result = word;
                }
            }
            rows.push_back({Value(std::string(name)), Value(inputs), Value(result)});
        }
        print(format, {"METHOD", "PARAMETERS", "RESULT"}, rows);
    }

    void print(RowFormat format, const std::vector<std::string>& names,
               const std::vector<Row>& rows) {
        tools::printRows(io_.out, format, names, rows);
        // The count is for people; csv and json output must hold nothing but data.
        if (format == RowFormat::Table) io_.out << rows.size() << " row(s).\n";
    }

    void call(const std::vector<std::string>& operands) {
        // operands[0] is the method and argument i stands at operands[i + 1]. The name is accepted
        // with or without the class prefix.
        std::string method = operands[0];
        if (method.rfind(kClassPrefix, 0) != 0) method = kClassPrefix + method;
        std::vector<protocol::Param> inputs;
        // The server's list may hold the result as well, so only inputs count as arguments the
        // user has to give.
        for (auto& p : connection_.methodParameters(method)) {
            if (p.direction == protocol::ParamDirection::Input) inputs.push_back(p);
        }
        // Checked before any conversion, since the loop below indexes operands by the number of
        // inputs. prepare has made sure of the method name, so the subtraction cannot wrap below
        // zero.
        if (inputs.size() != operands.size() - 1) {
            std::string names;
            for (const auto& p : inputs) names += " " + p.name;
            throw UsageError(method + " takes " + std::to_string(inputs.size()) +
                             " arguments:" + names);
        }
        std::vector<Value> values;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            try {
                values.push_back(tools::methodInput(operands[i + 1], inputs[i].type));
            } catch (const EConvertError& e) {
                // The new type lets runOne tell a bad argument (exit code 2) from a conversion
                // error raised elsewhere (exit code 1).
                throw ArgumentError(e.what());
            }
        }
        io_.out << connection_.callMethod(method, std::move(values)) << "\n";
    }

    KavixIo& io_;
    // Declared before provider_, so that it is destroyed after it.
    client::ClientConnection connection_;
    client::DSProviderConnection provider_;
};

// A database failure's SQLSTATE, as the server sent it: the same state whatever words the
// engine behind the server uses, so that scripts can tell failures apart.
std::string sqlStateOf(const std::exception& e) {
    // The two exception types are asked in turn; any other error gives an empty string, which
    // reportError leaves out of the text and writes as null in json.
    if (const auto* remote = dynamic_cast<const client::RemoteError*>(&e))
        return remote->sqlState();
    if (const auto* db = dynamic_cast<const EDatabaseError*>(&e)) return db->sqlState();
    return {};
}

// "KIND: [SQLSTATE xxxxx] message", or in json one object on one line. `line`: the script line
// the error belongs to, 0 for none.
void reportError(std::ostream& err, const std::exception& e, RowFormat format = RowFormat::Table,
                 int line = 0) {
    const std::string state = sqlStateOf(e);
    if (format == RowFormat::Json) {
        err << "{\"error\": {";
        if (line > 0) err << "\"line\": " << line << ", ";
        err << "\"kind\": " << tools::jsonString(std::string(errorKind(e)))
            << ", \"sqlstate\": " << (state.empty() ? "null" : tools::jsonString(state))
            << ", \"message\": " << tools::jsonString(e.what()) << "}}\n";
        return;
    }
    if (line > 0) err << "Line " << line << ": ";
    err << errorKind(e) << ": ";
    if (!state.empty()) err << "[SQLSTATE " << state << "] ";
    err << e.what() << "\n";
}

// Fills the options in layers, each overwriting the one before: settings file, then environment,
// then command line. The order of the blocks is therefore the precedence and must be kept.
client::ConnectionOptions connectionOptions(const tools::Options& o, KavixIo& io) {
    client::ConnectionOptions options;
    std::optional<std::string> file;
    if (o.values.count("--settings")) {
        // --settings wins over KAVIX_SETTINGS. With neither, file stays empty and the defaults of
        // ConnectionOptions remain for whatever the later layers do not set.
        file = o.values.at("--settings");
    } else if (auto fromEnv = io.env("KAVIX_SETTINGS"); fromEnv && !fromEnv->empty()) {
        file = *fromEnv;  // empty: unset, as for kavixd
    }
    const bool tls = o.has("--tls");
    // Refused rather than ignored, so that nobody believes a connection to be encrypted because a
    // certificate was named.
    for (const char* name : {"--ca", "--cert", "--key"}) {
        if (o.has(name) && !tls) throw UsageError(std::string(name) + " belongs with --tls");
    }
    if (o.has("--cert") != o.has("--key")) throw UsageError("--cert and --key go together");
    if (file) {
        const Settings s = loadClientSettings(*file, io.env);
        // The file is the server's. An address that means "listen on all interfaces" is no
        // destination, so the loopback address takes its place; a specific address is used as it
        // is.
        options.host =
            s.listenAddress == "0.0.0.0" || s.listenAddress == "::" ? "127.0.0.1" : s.listenAddress;
        // With --tls but no TlsPort in the file, the ordinary port is used, unless --port replaces
        // it below.
        options.port = tls && s.tlsPort ? *s.tlsPort : s.port;
        options.tls.caFile = s.tlsCaFile.string();
        options.user = s.transportUser;
        options.password = s.transportPassword;
        options.cipherKey = s.transportCipherKey;
        options.maxFrameSize = s.maxFrameSize;
    }
    // An empty variable counts as unset and does not wipe out the value from the file.
    if (auto v = io.env("KAVIX_TRANSPORT_USER"); v && !v->empty()) options.user = *v;
    if (auto v = io.env("KAVIX_TRANSPORT_PASSWORD"); v && !v->empty()) options.password = *v;
    if (auto v = io.env("KAVIX_CIPHER_KEY"); v && !v->empty()) options.cipherKey = *v;
    if (o.values.count("--host")) options.host = o.values.at("--host");
    if (o.values.count("--port")) {
        options.port =
            static_cast<std::uint16_t>(positiveNumber(o.values.at("--port"), "--port", 65535));
    }
    options.tls.enabled = tls;
    if (o.has("--ca")) options.tls.caFile = o.values.at("--ca");
    if (o.has("--cert")) options.tls.certificateFile = o.values.at("--cert");
    if (o.has("--key")) options.tls.keyFile = o.values.at("--key");
    options.reconnect.enabled = !o.has("--no-reconnect");
    // The callback keeps a reference to io.err, so that stream must live as long as the connection
    // that uses these options.
    options.reconnect.log = [&err = io.err](const std::string& line) { err << line << "\n"; };
    // Checked last, because each of the three may come from a different layer.
    if (options.user.empty() || options.password.empty() || options.cipherKey.empty()) {
        throw UsageError(
            "No transport credentials: give --settings FILE or set KAVIX_SETTINGS to the server's "
            "settings file, or set KAVIX_TRANSPORT_USER, KAVIX_TRANSPORT_PASSWORD and "
            "KAVIX_CIPHER_KEY");
    }
    return options;
}

}  // namespace

int runKavix(const std::vector<std::string>& args, KavixIo& io) {
    // Declared outside the try block because they are used after it. An empty command afterwards
    // means script mode.
    client::ConnectionOptions connection;
    RowFormat format = RowFormat::Table;
    std::optional<Command> command;
    try {
        // Global options stand before the command; the command's own words follow it.
        const tools::Options global = options(args, true);
        // Answered before connectionOptions runs, so help needs no credentials.
        if (global.help || tools::asksForHelp(global.words)) {
            io.out << kKavixUsage;
            return static_cast<int>(ExitCode::kOk);
        }
        // The shared option table lets --packet through here, so it has to be refused by hand.
        if (global.has("--packet")) throw UsageError("--packet belongs to read");
        if (global.has("--format")) format = tools::parseRowFormat(global.values.at("--format"));
        // A command given on the command line is checked whole before any connection is made.
        if (!global.words.empty()) command = prepare(global.words, format, io);
        connection = connectionOptions(global, io);
    } catch (const UsageError& e) {
        // Usage mistakes get the whole usage text; other errors, such as a value that does not
        // convert, get only their message. The exit code is the same, as nothing has been sent
        // yet.
        io.err << e.what() << "\n" << kKavixUsage;
        return static_cast<int>(ExitCode::kUsage);
    } catch (const std::exception& e) {
        reportError(io.err, e);
        return static_cast<int>(ExitCode::kUsage);
    }

    Runner runner(io);
    try {
        runner.connect(connection);
    } catch (const std::exception& e) {
        // Uses the command's own format if there is one, so that a program that asked for json can
        // parse this error too.
        reportError(io.err, e, command ? command->format : format);
        return static_cast<int>(ExitCode::kNoConnection);
    }

    // In script mode every message names the line it belongs to (`number`, 0 for none); errors
    // take the form of the command's rows.
    auto runOne = [&](int number, RowFormat& errorFormat, auto&& work) {
        // errorFormat is a reference read only when an error is caught, so work can still change
        // it while it runs. The handlers go from the special types to std::exception; in another
        // order the first two would not be reached.
        try {
            work();
            return ExitCode::kOk;
        } catch (const UsageError& e) {
            if (number > 0) io.err << "Line " << number << ": ";
            io.err << "Usage: " << e.what() << "\n";
            return ExitCode::kUsage;
        } catch (const ArgumentError& e) {
            reportError(io.err, e, errorFormat, number);
            return ExitCode::kUsage;
        } catch (const std::exception& e) {
            reportError(io.err, e, errorFormat, number);
        }
        io.out.flush();
        return ExitCode::kFailed;
    };

    // A single command returns its own code, which can be 0, 1 or 2. It was prepared before
    // connecting, so only the run is left.
    if (command) return static_cast<int>(runOne(0, command->format, [&] { runner.run(*command); }));
    bool ok = true;
    std::string line;
    int number = 0;
    while (std::getline(io.in, line)) {
        // Blank lines and comments are counted too, so the number matches the line in the script.
        ++number;
        RowFormat lineFormat = format;
        // runOne stands to the left of &&, so each line runs even after a failure, while ok stays
        // false once it is false: success, failure, success gives true, false, false.
        ok = runOne(number, lineFormat,
                    [&] {
                        // Splitting happens inside the work, so an unclosed quote is reported with
                        // its line number and does not end the script.
                        const auto words = tools::splitWords(line);
                        if (words.empty() || words[0].rfind('#', 0) == 0) return;
                        const Command c = prepare(words, format, io);
                        // Set only after prepare succeeds: a malformed line is reported in the
                        // session's format, a failure while running in the line's own.
                        lineFormat = c.format;
                        runner.run(c);
                    }) == ExitCode::kOk &&
             ok;
    }
    // A script gives 0 or 1 only; a usage mistake in a line counts as a failure here.
    return static_cast<int>(ok ? ExitCode::kOk : ExitCode::kFailed);
}

}  // namespace kavix::cli
