#pragma once
// The console window on Qt's offscreen platform with recorded message boxes, a fixed clock and a
// real server container over the embedded demo databases (DEMOA, DEMOB; see methods_server.h).
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs.h"
#include "console/error_handling.h"
#include "console/main_ui.h"
#include "database/database.h"
#include "methods_server.h"
#include "service/server_container.h"

namespace kavix::testing {

// Creates the application once, on the offscreen platform.
void ensureApplication();

// A loopback port that nothing listens on right now.
std::uint16_t freePort();
// True when a listener can bind the port on loopback.
bool portIsFree(std::uint16_t port);

class RecordingDialogs final : public console::Dialogs {
  public:
    explicit RecordingDialogs(std::vector<std::string>& events) : events_(events) {}
    void show(const console::MessageBoxRequest& request) override {
        boxes.push_back(request);
        events_.push_back("box: " + request.text.toStdString());
    }
    std::vector<console::MessageBoxRequest> boxes;

  private:
    std::vector<std::string>& events_;
};

struct ConsoleOptions {
    std::vector<std::string> arguments;
    std::function<void(Settings&)> windowSettings;  // changes the window's copy only
    std::function<void(Settings&)> settings;        // changes both the server's and the window's
    std::function<std::string()> versionText;
    startup::AddressLookup lookup = [](diagnostics::TIPInfo&) { return false; };
    startup::EnvironmentReader environment = [](const std::string&) -> std::optional<std::string> {
        return std::string("GH-CONSOLE");
    };
    std::chrono::milliseconds launchInterval{3000};
    RegionalFormat regional = englishFormat();
};

class ConsoleHarness {
  public:
    explicit ConsoleHarness(ConsoleOptions options = {});
    ~ConsoleHarness();

    console::TMainUI& window() { return *window_; }
    service::TServerContainer1& container() { return *container_; }
    FixedClock& clock() { return clock_; }
    const Settings& settings() const { return settings_; }

    template <class W>
    W* child(const char* name) {
        return window_->findChild<W*>(QString::fromUtf8(name));
    }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }
    QTableView* grid() { return child<QTableView>("StringGrid1"); }
    void click(const char* buttonName);

    // Enabled flags in the order of the control-state table, then the refresh timer.
    std::vector<bool> states();
    std::vector<std::string> messages() const;  // texts of the recorded boxes
    std::vector<std::string> headers();         // the grid's header row

    std::vector<std::string> events;  // boxes and hook calls, in order
    RecordingDialogs dialogs{events};
    std::vector<std::exception_ptr> hooked;
    std::shared_ptr<diagnostics::SharedText> databaseText =
        std::make_shared<diagnostics::SharedText>();

  private:
    std::filesystem::path folder_;
    Settings settings_;
    Settings windowSettings_;
    FixedClock clock_{kDemoNow};
    std::unique_ptr<db::Driver> driver_;
    console::ApplicationErrorHandling errors_;
    std::unique_ptr<service::TServerContainer1> container_;
    std::unique_ptr<console::TMainUI> window_;
};

// The control-state table's columns.
extern const std::vector<bool> kDesignStates;
extern const std::vector<bool> kCreatedStates;
extern const std::vector<bool> kRunningStates;

}  // namespace kavix::testing
