// KavixServerProject: the program entry of kavix-server. The application comes first, then the
// console window, then the server container; the server starts only from the window.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/errors.h"
#include "common/settings.h"
#include "console/console_font.h"
#include "console/dialogs.h"
#include "console/error_handling.h"
#include "console/locale_conventions.h"
#include "console/main_ui.h"
#include "database/database.h"
#include "diagnostics/error_notification.h"
#include "diagnostics/program_handlers.h"
#include "diagnostics/version_text.h"
#include "methods/server_methods.h"
#include "service/open_file_limit.h"
#include "service/server_container.h"
#include "service/stderr_log.h"
#include "status/readiness.h"
#include "status/status_server.h"

namespace {

using namespace kavix;

// Any error that escapes an event handler ends in the application's error handling, never in
// the end of the program.
class KavixApplication final : public QApplication {
  public:
    KavixApplication(int& argc, char** argv, console::ApplicationErrorHandling& errors)
        : QApplication(argc, argv), errors_(errors) {}
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            errors_.handle(std::current_exception());
            return false;
        }
    }

  private:
    console::ApplicationErrorHandling& errors_;
};

// SIGTERM and SIGINT close the window as the operator would, so the server stops first. The
// handler only writes to a pipe; the window thread reads it.
int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

// Qt aborts without a display, with advice to reinstall the program: say what is missing.
bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::cout << "Usage: kavix-server [port] [database]\n"
                         "The operator console with the server in the same process: with a port "
                         "the server\nstarts on it 3 s after start-up; with a database too, that "
                         "database is then tested.\nSettings: the file $KAVIX_SETTINGS names, "
                         "else kavix-server.toml beside kavix-server.\n";
            return 0;
        }
    }
    if (!hasDisplay()) {
        std::cerr << "kavix-server: the console needs a display, and neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set. Run it in a desktop session or under a virtual "
                     "display (xvfb-run kavix-server), or set QT_QPA_PLATFORM (offscreen shows "
                     "no window); kavixd runs the server without one.\n";
        return 2;
    }
    console::QtDialogs dialogs;
    // The database field's text, for the error notification's "BugAccount" field.
    const auto databaseText = std::make_shared<diagnostics::SharedText>();
    // Errors before the settings are read cannot be mailed: the notification exists from then on.
    std::unique_ptr<diagnostics::ErrorNotification> notification;
    console::ApplicationErrorHandling errors(dialogs, [&notification](const std::exception_ptr& e) {
        if (notification) notification->notify(e);
    });
    try {
        KavixApplication app(argc, argv, errors);
        QApplication::setApplicationName(console::kApplicationTitle);
        QApplication::setFont(console::consoleFont());

        Settings settings;
        try {
            std::vector<std::string> warnings;
            settings = loadSettings(defaultSettingsPath(executableFolder()), &warnings);
            for (const auto& w : warnings) std::cerr << "kavix-server: Warning: " << w << "\n";
        } catch (const std::exception& e) {
            std::cerr << "kavix-server: " << e.what() << "\n";
            errors.handle(std::current_exception());
            return 2;
        }
        const SystemClock clock;
        service::StderrLog log(clock, "kavix-server");
        const service::LogSink sink = [&log](service::LogLevel level, const std::string& line) {
            log(level, line);
        };

        std::vector<std::string> arguments;
        const QStringList all = QApplication::arguments();
        for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());

        // Each session holds a socket and its database files; the usual soft limit would run out
        // at about a hundred sessions.
        const service::OpenFileLimit files = service::raiseOpenFileLimit();
        sink("Open-file limit " + std::to_string(files.now) + ": room for " +
             std::to_string(service::sessionCapacity(files.now)) + " sessions");

        // The program's two handlers are registered as the window is created.
        notification = diagnostics::makeErrorNotification(settings, sink);
        diagnostics::registerProgramHandlers(
            notification->handlers(),
            {arguments, settings.notificationSenderName, settings.notificationSender,
             settings.notificationTarget, diagnostics::GetVersionText,
             [databaseText] { return databaseText->get(); }});

        // What the status listener reads; it outlives the server.
        service::StatusBoard board;
        std::unique_ptr<db::Driver> driver;
        std::unique_ptr<service::TServerContainer1> container;
        console::TMainUI window({settings,
                                 clock,
                                 dialogs,
                                 errors,
                                 [&container]() -> service::TServerContainer1& {
                                     if (!container) {
                                         throw Exception("The server container does not exist");
                                     }
                                     return *container;
                                 },
                                 arguments,
                                 {},
                                 {},
                                 {},
                                 {},
                                 std::chrono::milliseconds(3000),
                                 databaseText,
                                 console::regionalFormatOf(QLocale::system())});
        window.show();

        if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw EOSError("Cannot make a pipe");
        QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
        QObject::connect(&stopNotifier, &QSocketNotifier::activated, &window, [&window] {
            char byte = 0;
            while (::read(stopPipe[0], &byte, 1) > 0) {
            }
            window.close();
        });
        std::signal(SIGTERM, onStopSignal);
        std::signal(SIGINT, onStopSignal);

        driver = db::makeDriver(settings, clock);
        container = std::make_unique<service::TServerContainer1>(
            settings, clock, sink,
            methods::serverMethodsFactory({settings, clock, *driver, sink, {}, &board}),
            [&n = *notification, &board](const std::exception_ptr& e) {
                board.error(e, n.notify(e));
            },
            &board);
        // The status listener serves while the window is open, whether the server runs or not
        // (/readyz says which); a port it cannot listen on is logged, and the console goes on.
        std::optional<status::ReadinessProbe> readiness;
        if (!settings.readyDatabases.empty()) {
            readiness.emplace(
                settings.readyDatabases,
                status::serviceAccountCheck(settings, *driver, std::chrono::seconds(1)));
        }
        std::optional<status::StatusServer> statusServer;
        if (!settings.statusListen.empty()) {
            statusServer.emplace(
                status::StatusSources{settings, board, notification.get(),
                                      readiness ? &*readiness : nullptr, "kavix-server",
                                      diagnostics::GetVersionText(),
                                      std::chrono::system_clock::now()},
                sink);
            try {
                statusServer->start();
            } catch (const std::exception& e) {
                sink(service::LogLevel::Error, std::string(e.what()) + "; serving without it");
            }
        }
        const int rc = QApplication::exec();
        statusServer.reset();
        readiness.reset();
        container.reset();
        notification.reset();  // before the error handling that points at it
        return rc;
    } catch (const std::exception& e) {
        std::cerr << "kavix-server: " << e.what() << "\n";
        return 1;
    }
}
