#pragma once
// The diagnostics section of the settings: error reports and where they are mailed and posted,
// apart from the rest so that the diagnostics layer depends on no other section. Read-only once
// loaded.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace kavix {

struct SmtpSettings {
    std::string url;  // smtp://host:port or smtps://host:port; empty: no mail server, no mail
    std::string user;
    std::string password;
};

struct DiagnosticsSettings {
    std::string notificationSender;
    std::string notificationSenderName = "KavixServer-INIT";  // display name of the sender
    std::string notificationTarget;
    SmtpSettings smtp;
    std::string addressServiceUrl;
    std::filesystem::path errorReportFolder;  // default: ErrorReports beside the authentication log
    std::size_t errorReportLimit = 500;       // oldest reports are removed beyond this many
    // A burst of errors gives a few reports (each filed and mailed) and one summary: at most so
    // many of one kind (class and message shape), and of all kinds, per interval.
    std::size_t errorReportsPerKind = 3;
    std::size_t errorReportsPerInterval = 20;
    std::chrono::milliseconds errorReportInterval{600000};
    std::string webTrackerUrl;  // empty: no web-tracker posts
};

}  // namespace kavix
