#pragma once
// TMainUI: the console window. It starts and stops the server of the server container, shows
// since when and how long the server runs, opens a client connection of its own to the server
// (the console connection) and runs the four self-tests through it. Handlers named after their
// control and event throw; the window's own signal connections hand their errors to the
// application's error handling. Window thread only, except databaseFieldText().
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_connection.h"
#include "client/client_dataset.h"
#include "common/clock.h"
#include "common/regional_format.h"
#include "common/settings.h"
#include "console/dialogs.h"
#include "console/error_handling.h"
#include "diagnostics/program_handlers.h"
#include "startup/startup_record.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTextEdit;
class QTimer;
class QFrame;

namespace kavix::service {
class TServerContainer1;
}

namespace kavix::console {

class AboutPicture;
class DataSetModel;
struct ControlStates;

struct MainUIOptions {
    // All must outlive the window.
    const Settings& settings;
    const Clock& clock;
    Dialogs& dialogs;
    ApplicationErrorHandling& errors;
    // The server container, created after the window; throws while it does not exist.
    std::function<service::TServerContainer1&()> serverContainer;
    // The command line without the program path.
    std::vector<std::string> arguments;
    std::function<std::string()> versionText;  // empty: the build's version text
    std::filesystem::path executable;          // empty: the running program
    startup::AddressLookup addressLookup;      // empty: the address service of the settings
    startup::EnvironmentReader environment;    // empty: the process environment
    std::chrono::milliseconds launchInterval{3000};
    // Receives the database field's text on every change; null: the window keeps its own.
    std::shared_ptr<diagnostics::SharedText> databaseText;
    // The user's conventions for the window's date, time and coordinate texts.
    RegionalFormat regional = englishFormat();
};

class TMainUI final : public QWidget {
  public:
    explicit TMainUI(MainUIOptions options);
    ~TMainUI() override;

    // The database field's text; safe from any thread (the error notification reads it).
    std::string databaseFieldText() const;

    // Handlers; each throws what its steps raise.
    void FormCreate();
    void FormResize();
    void ButtonStartClick();
    void ButtonStopClick();
    void ButtonRefreshClick();
    void TimerLaunchTimer();
    void ButtonTestClick();
    void ButtonAuthenticateClick();
    void ButtonTest2Click();
    void Button1Click();

    const std::string& aVersion() const { return aVersion_; }
    const client::ClientDataSet& ClientDataSet1() const { return clientDataSet1_; }
    bool consoleConnectionOpen() const { return SQLConnection1.connected(); }
    QTimer* timerLaunch() const { return TimerLaunch; }
    QTimer* timerRefresh() const { return TimerRefresh; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createControls();
    void createInformationPage();
    void createAboutPage();
    void connectHandlers();
    void layoutRows();
    int gridClientWidth() const;
    void applyStates(const ControlStates& states);
    void applyCreatedSet();
    void applyRunningSet();
    void applyStoppedSet();
    void fillAboutPage();
    void showMessage(const std::string& text);
    // The console connection for a self-test: while the server runs, one that a transport
    // failure closed is opened again (EOSError and the like when that fails too).
    client::ClientConnection* consoleConnection();
    service::TServerContainer1& container();
    template <class Handler>
    void guarded(Handler handler);

    MainUIOptions options_;
    std::string aVersion_;
    Timestamp serverStarted_;

    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheetInformation = nullptr;
    QWidget* TabSheet3 = nullptr;
    QFrame* PanelInformationTop = nullptr;
    QLabel* LabelStarted = nullptr;
    QLabel* LabelElapsed = nullptr;
    QLabel* LabelPort = nullptr;
    QLabel* LabelDatabase = nullptr;
    QLabel* LabelUsername = nullptr;
    QLabel* LabelPassword = nullptr;
    QLineEdit* EditStarted = nullptr;
    QLineEdit* EditElapsed = nullptr;
    QLineEdit* EditPort = nullptr;
    QLineEdit* EditDatabase = nullptr;
    QLineEdit* EditUsername = nullptr;
    QLineEdit* EditPassword = nullptr;
    QPushButton* ButtonStart = nullptr;
    QPushButton* ButtonStop = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* ButtonTest = nullptr;
    QPushButton* ButtonAuthenticate = nullptr;
    QPushButton* ButtonTest2 = nullptr;
    QTableView* StringGrid1 = nullptr;
    QFrame* Panel4 = nullptr;
    AboutPicture* Image1 = nullptr;
    QFrame* Panel1 = nullptr;
    QTextEdit* Memo2 = nullptr;
    QTimer* TimerRefresh = nullptr;
    QTimer* TimerLaunch = nullptr;

    client::ClientConnection SQLConnection1;
    // How SQLConnection1 was opened at the start of the running server; empty when stopped.
    std::optional<client::ConnectionOptions> consoleOptions_;
    client::DSProviderConnection DSProviderConnection1;
    client::ClientDataSet clientDataSet1_;
    DataSetModel* gridModel_ = nullptr;
};

}  // namespace kavix::console
