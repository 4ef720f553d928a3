#include "apps/kavix/kavix_cli.h"

#include <charconv>
#include <map>

#include "apps/kavix/command_words.h"
#include "apps/kavix/row_output.h"
#include "client/client_connection.h"
#include "client/client_dataset.h"
#include "common/errors.h"
#include "common/settings.h"

namespace kavix::cli {

const char* const kKavixUsage =
    "Usage: kavix [OPTIONS] [COMMAND [ARG...]]\n"
    "  call METHOD [ARG...]                      call TServerMethods1.METHOD; each ARG takes the\n"
    "                                            type of the method's parameter; @env:NAME\n"
    "                                            stands for the environment variable NAME\n"
    "  providers                                 list the providers\n"
    "  params PROVIDER                           show a provider's parameters\n"
    "  read PROVIDER [NAME=TYPE:VALUE...] [--packet N]   read rows (N per request)\n"
    "  exec PROVIDER [NAME=TYPE:VALUE...]        execute a provider's statement\n"
    "Without a command, commands are read from standard input, one per line, and all run in\n"
    "one session. TYPE: string, integer, bigint, double, decimal, date, time, datetime,\n"
    "untyped, null.\n"
    "Options: --settings FILE, --host HOST, --port PORT, --format table|csv|json.\n"
    "Transport credentials and cipher key: TransportUser, TransportPassword and\n"
    "TransportCipherKey of the settings file ($KAVIX_SETTINGS when --settings is not given), or\n"
    "KAVIX_TRANSPORT_USER, KAVIX_TRANSPORT_PASSWORD and KAVIX_CIPHER_KEY, which take\n"
    "precedence. They are never taken from the command line.\n";

namespace {

constexpr const char* kClassPrefix = "TServerMethods1.";
constexpr const char* kEnvPrefix = "@env:";

struct UsageError : Exception {
    using Exception::Exception;
};

struct Options {
    std::map<std::string, std::string> values;
    std::vector<std::string> words;
};

Options parseOptions(const std::vector<std::string>& args, bool global) {
    static const char* const kValued[] = {"--settings", "--host", "--port", "--format", "--packet"};
    Options o;
    bool onlyWords = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyWords || a.rfind("--", 0) != 0) {
            o.words.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyWords = true;
            continue;
        }
        std::string name = a, value;
        const auto eq = a.find('=');
        if (eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (name == "--help") {
            o.values[name] = "";
            continue;
        }
        bool known = false;
        for (const char* k : kValued) known = known || name == k;
        if (!known) throw UsageError("Unknown option " + name);
        if (!global && (name == "--settings" || name == "--host" || name == "--port")) {
            throw UsageError(name + " belongs on the kavix command line, not in a script");
        }
        if (eq == std::string::npos) {
            if (i + 1 >= args.size()) throw UsageError("Option " + name + " needs a value");
            value = args[++i];
        }
        o.values[name] = value;
    }
    return o;
}

long positiveNumber(const std::string& text, const std::string& option, long high) {
    long v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < 1 || v > high) {
        throw UsageError(option + " takes a number from 1 to " + std::to_string(high));
    }
    return v;
}

class Runner {
  public:
    Runner(KavixIo& io, RowFormat format) : io_(io), format_(format) {}

    void connect(const client::ConnectionOptions& options) {
        connection_.open(options);
        provider_ = client::DSProviderConnection(&connection_, "TServerMethods1");
    }

    // One command; throws on failure.
    void run(const std::vector<std::string>& args) {
        const Options o = parseOptions(args, false);
        if (o.words.empty()) throw UsageError("No command");
        const RowFormat format =
            o.values.count("--format") ? parseRowFormat(o.values.at("--format")) : format_;
        const std::string& command = o.words[0];
        const std::vector<std::string> operands(o.words.begin() + 1, o.words.end());
        if (o.values.count("--packet") && command != "read") {
            throw UsageError("--packet belongs to the read command");
        }
        if (command == "call") {
            call(operands);
        } else if (command == "providers") {
            if (!operands.empty()) throw UsageError("providers takes no operands");
            std::vector<Row> rows;
            for (auto& name : connection_.listProviders()) rows.push_back({Value(name)});
            printRows(io_.out, format, {"PROVIDER"}, rows);
        } else if (command == "params") {
            if (operands.size() != 1) throw UsageError("params takes one provider name");
            std::vector<Row> rows;
            for (const auto& p : connection_.providerParameters(operands[0])) {
                rows.push_back({Value(p.name), Value(typeWord(p.type)),
                                Value(static_cast<std::int32_t>(p.size)), p.value});
            }
            printRows(io_.out, format, {"NAME", "TYPE", "SIZE", "VALUE"}, rows);
        } else if (command == "read" || command == "exec") {
            if (operands.empty()) throw UsageError(command + " takes a provider name");
            client::ClientDataSet data(&provider_);
            data.ProviderName = operands[0];
            for (std::size_t i = 1; i < operands.size(); ++i) {
                data.Params().push_back(providerParam(operands[i]));
            }
            if (command == "exec") {
                data.Execute();
                io_.out << "Executed " << operands[0] << ".\n";
                return;
            }
            if (o.values.count("--packet")) {
                data.PacketRecords = positiveNumber(o.values.at("--packet"), "--packet", 1000000);
            }
            data.Open();
            data.FetchAll();
            std::vector<std::string> names;
            for (const auto& f : data.Fields()) names.push_back(f.column.name);
            printRows(io_.out, format, names, data.Rows());
        } else {
            throw UsageError("Unknown command " + command);
        }
    }

  private:
    void call(const std::vector<std::string>& operands) {
        if (operands.empty()) throw UsageError("call takes a method name");
        std::string method = operands[0];
        if (method.rfind(kClassPrefix, 0) != 0) method = kClassPrefix + method;
        std::vector<protocol::Param> inputs;
        for (auto& p : connection_.methodParameters(method)) {
            if (p.direction == protocol::ParamDirection::Input) inputs.push_back(p);
        }
        if (inputs.size() != operands.size() - 1) {
            std::string names;
            for (const auto& p : inputs) names += " " + p.name;
            throw UsageError(method + " takes " + std::to_string(inputs.size()) +
                             " arguments:" + names);
        }
        std::vector<Value> values;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            values.push_back(methodInput(argument(operands[i + 1]), inputs[i].type));
        }
        io_.out << connection_.callMethod(method, std::move(values)) << "\n";
    }

    // Secrets such as a database password need not stand on the command line.
    std::string argument(const std::string& word) {
        if (word.rfind(kEnvPrefix, 0) != 0) return word;
        const std::string name = word.substr(std::string(kEnvPrefix).size());
        auto value = io_.env(name);
        if (!value) throw UsageError("The environment variable " + name + " is not set");
        return *value;
    }

    KavixIo& io_;
    RowFormat format_;
    client::ClientConnection connection_;
    client::DSProviderConnection provider_;
};

void reportError(std::ostream& err, const std::exception& e) {
    err << errorKind(e) << ": " << e.what() << "\n";
}

client::ConnectionOptions connectionOptions(const Options& o, KavixIo& io) {
    client::ConnectionOptions options;
    std::optional<std::string> file;
    if (o.values.count("--settings")) {
        file = o.values.at("--settings");
    } else if (auto fromEnv = io.env("KAVIX_SETTINGS")) {
        file = *fromEnv;
    }
    if (file) {
        const Settings s = loadSettings(*file);
        options.host =
            s.listenAddress == "0.0.0.0" || s.listenAddress == "::" ? "127.0.0.1" : s.listenAddress;
        options.port = s.port;
        options.user = s.transportUser;
        options.password = s.transportPassword;
        options.cipherKey = s.transportCipherKey;
        options.maxFrameSize = s.maxFrameSize;
    }
    if (auto v = io.env("KAVIX_TRANSPORT_USER")) options.user = *v;
    if (auto v = io.env("KAVIX_TRANSPORT_PASSWORD")) options.password = *v;
    if (auto v = io.env("KAVIX_CIPHER_KEY")) options.cipherKey = *v;
    if (o.values.count("--host")) options.host = o.values.at("--host");
    if (o.values.count("--port")) {
        options.port =
            static_cast<std::uint16_t>(positiveNumber(o.values.at("--port"), "--port", 65535));
    }
    if (options.user.empty() || options.password.empty() || options.cipherKey.empty()) {
        throw UsageError(
            "No transport credentials: give --settings or set KAVIX_TRANSPORT_USER, "
            "KAVIX_TRANSPORT_PASSWORD and KAVIX_CIPHER_KEY");
    }
    return options;
}

}  // namespace

int runKavix(const std::vector<std::string>& args, KavixIo& io) {
    Options global;
    client::ConnectionOptions options;
    RowFormat format = RowFormat::Table;
    try {
        // Global options stand before the command; the command's own words follow it.
        std::vector<std::string> head, rest;
        bool inCommand = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!inCommand && args[i].rfind("--", 0) == 0) {
                head.push_back(args[i]);
                if (args[i].find('=') == std::string::npos && args[i] != "--help" &&
                    i + 1 < args.size()) {
                    head.push_back(args[++i]);
                }
                continue;
            }
            inCommand = true;
            rest.push_back(args[i]);
        }
        global = parseOptions(head, true);
        if (global.values.count("--help")) {
            io.out << kKavixUsage;
            return static_cast<int>(ExitCode::kOk);
        }
        if (global.values.count("--packet")) throw UsageError("--packet belongs to read");
        if (global.values.count("--format")) format = parseRowFormat(global.values.at("--format"));
        global.words = rest;
        options = connectionOptions(global, io);
    } catch (const UsageError& e) {
        io.err << e.what() << "\n" << kKavixUsage;
        return static_cast<int>(ExitCode::kUsage);
    } catch (const std::exception& e) {
        reportError(io.err, e);
        return static_cast<int>(ExitCode::kUsage);
    }

    Runner runner(io, format);
    try {
        runner.connect(options);
    } catch (const std::exception& e) {
        reportError(io.err, e);
        return static_cast<int>(ExitCode::kNoConnection);
    }

    auto runOne = [&](const std::vector<std::string>& words) {
        try {
            runner.run(words);
            return true;
        } catch (const UsageError& e) {
            io.err << "Usage: " << e.what() << "\n";
        } catch (const std::exception& e) {
            reportError(io.err, e);
        }
        io.out.flush();
        return false;
    };

    if (!global.words.empty()) {
        return static_cast<int>(runOne(global.words) ? ExitCode::kOk : ExitCode::kFailed);
    }
    bool ok = true;
    std::string line;
    int number = 0;
    while (std::getline(io.in, line)) {
        ++number;
        std::vector<std::string> words;
        try {
            words = splitWords(line);
        } catch (const std::exception& e) {
            io.err << "Line " << number << ": " << e.what() << "\n";
            ok = false;
            continue;
        }
        if (words.empty() || words[0].rfind('#', 0) == 0) continue;
        ok = runOne(words) && ok;
    }
    return static_cast<int>(ok ? ExitCode::kOk : ExitCode::kFailed);
}

}  // namespace kavix::cli
