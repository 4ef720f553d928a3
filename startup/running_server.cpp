/*
 * Puts the parts of a server together and starts and stops them in a fixed order. The constructor
 * wires them by reference and pointer: session modules and the error callback report to one status
 * board, which the status listener reads. start() opens the client listener before the status
 * listener, and stop() closes them the other way round. The readiness probe and the status
 * listener exist only when the settings ask for them.
 */
#include "startup/running_server.h"

#include <chrono>
#include <exception>
#include <utility>

#include "diagnostics/program_handlers.h"
#include "diagnostics/version_text.h"
#include "methods/server_methods.h"
#include "status/status_sources.h"

namespace kavix::startup {
namespace {

// A function, so that it can run within the constructor's initialisers, ahead of the parts that
// open descriptors.
service::OpenFileLimit raiseAndLogOpenFileLimit(const service::LogSink& log) {
    const service::OpenFileLimit files = service::raiseOpenFileLimit();
    log("Open-file limit " + std::to_string(files.now) +
        (files.now != files.before ? " (raised from " + std::to_string(files.before) + ")" : "") +
        ": room for " + std::to_string(service::sessionCapacity(files.now)) + " sessions");
    return files;
}

// Unexpected errors of client requests are filed and mailed; the subject carries the program's
// command line and "BugAccount" the database the program shows.
std::unique_ptr<diagnostics::ErrorNotification> makeNotification(
    const RunningServerOptions& options) {
    // The handlers are registered before the object is returned, so no error can be notified
    // without them.
    auto notification = diagnostics::makeErrorNotification(options.settings, options.log);
    diagnostics::registerProgramHandlers(
        notification->handlers(),
        {options.arguments, options.settings.notificationSenderName,
         options.settings.notificationSender, options.settings.notificationTarget,
         diagnostics::GetVersionText, options.databaseText});
    return notification;
}

}  // namespace

// Members are built in declaration order, whatever the order here: board_ has no initialiser in
// this list, yet exists before driver_ and container_, which takes its address. The parts read
// options_, as the parameter has been moved from. An unexpected error is notified first, and the
// board then records it with the result.
RunningServer::RunningServer(RunningServerOptions options)
    : options_(std::move(options)),
      files_(raiseAndLogOpenFileLimit(options_.log)),
      notification_(makeNotification(options_)),
      driver_(db::makeDriver(options_.settings, options_.clock)),
      container_(
          options_.settings, options_.clock, options_.log,
          methods::serverMethodsFactory(
              {options_.settings, options_.clock, *driver_, options_.log, {}, &board_}),
          [this](const std::exception_ptr& e) { board_.error(e, notification_->notify(e)); },
          &board_) {
    if (!options_.settings.readyDatabases.empty()) {
        readiness_.emplace(
            options_.settings.readyDatabases,
            status::serviceAccountCheck(options_.settings, *driver_, std::chrono::seconds(1)));
    }
    if (!options_.settings.statusListen.empty()) {
        // Comes after the probe because it keeps a pointer to it, null when no databases are
        // listed. The time passed is that of construction, not of start().
        statusServer_.emplace(
            status::StatusSources{options_.settings, board_, notification_.get(),
                                  readiness_ ? &*readiness_ : nullptr, options_.program,
                                  diagnostics::GetVersionText(), std::chrono::system_clock::now()},
            options_.log);
    }
}

void RunningServer::start() {
    // Cleared first, so that a server started again after a drain does not still report draining.
    board_.metrics.draining = false;
    // If this throws, the status listener is not started.
    container_.DSServer1().Start();
    startStatus();
}

// Does nothing without a configured listener. A std::exception from its start is logged and goes
// no further, so start() can fail only through the client listener.
void RunningServer::startStatus() {
    if (!statusServer_) return;
    try {
        statusServer_->start();
    } catch (const std::exception& e) {
        options_.log(service::LogLevel::Error, std::string(e.what()) + "; serving without it");
    }
}

// Only sets the flag; both listeners stay open until stop() is called.
void RunningServer::beginDrain() {
    board_.metrics.draining = true;
}

void RunningServer::stop() {
    if (statusServer_) statusServer_->stop();
    container_.DSServer1().Stop();
}

}  // namespace kavix::startup
