#pragma once
// The checks and readers that the rows of common/settings_tables.cpp name, for the settings
// loader only. A check refuses a wrong text; a reader reads a value that depends on other rows,
// on the disk, or that is a list or a table. The checks are in settings_values.cpp, the readers
// in settings_special.cpp.
#include <string>
#include <string_view>

#include "common/settings_tables.h"

namespace kavix::settings {

// Checks of a text setting.
void checkTransportUser(const Reader& r, std::string_view key, const std::string& v);
void checkTransportPassword(const Reader& r, std::string_view key, const std::string& v);
void checkTransportCipherKey(const Reader& r, std::string_view key, const std::string& v);
void checkListenAddress(const Reader& r, std::string_view key, const std::string& v);
void checkTlsVersion(const Reader& r, std::string_view key, const std::string& v);
void checkOdbcTemplate(const Reader& r, std::string_view key, const std::string& v);
void checkMailAddress(const Reader& r, std::string_view key, const std::string& v);
void checkSenderName(const Reader& r, std::string_view key, const std::string& v);
void checkHttpUrl(const Reader& r, std::string_view key, const std::string& v);
void checkHttpUrlOrEmpty(const Reader& r, std::string_view key, const std::string& v);
void checkStatusToken(const Reader& r, std::string_view key, const std::string& v);
void checkDriver(const Reader& r, std::string_view key, const std::string& v);
void checkIsolationLevel(const Reader& r, std::string_view key, const std::string& v);
void checkSmtpUrl(const Reader& r, std::string_view key, const std::string& v);
void checkDatabaseUser(const Reader& r, std::string_view key, const std::string& v);

using SettingsRow = Row<Settings>;

// Readers of top-level rows.
void readAuthenticationLogFolder(const SettingsRow& row, Load& load, Settings& s);
void readReadableFile(const SettingsRow& row, Load& load, Settings& s);
// TlsPort, and with it TlsCertificateFile and TlsKeyFile, which only a TLS listener needs.
void readTlsListener(const SettingsRow& row, Load& load, Settings& s);
void readWithTlsPort(const SettingsRow& row, Load& load, Settings& s);
void readNetworks(const SettingsRow& row, Load& load, Settings& s);
void readServiceAccounts(const SettingsRow& row, Load& load, Settings& s);
void readDatabaseAliases(const SettingsRow& row, Load& load, Settings& s);
void readConnectionDefaultsTable(const SettingsRow& row, Load& load, Settings& s);
void readDataDirectory(const SettingsRow& row, Load& load, Settings& s);
void readSmtpTable(const SettingsRow& row, Load& load, Settings& s);
void readErrorReportFolder(const SettingsRow& row, Load& load, Settings& s);
void readStatusListen(const SettingsRow& row, Load& load, Settings& s);
void readReadyDatabases(const SettingsRow& row, Load& load, Settings& s);

// Readers of the rows of [[ServiceAccounts]], [[DatabaseAliases]] and [Smtp].
void readServiceDatabases(const Row<ServiceAccountGroup>& row, Load& load, ServiceAccountGroup& g);
void readServicePassword(const Row<ServiceAccountGroup>& row, Load& load, ServiceAccountGroup& g);
// Source, and with it Target.
void readAliasPair(const Row<DatabaseAlias>& row, Load& load, DatabaseAlias& a);
void readWithAliasSource(const Row<DatabaseAlias>& row, Load& load, DatabaseAlias& a);
// User, and with it Password: both or neither.
void readSmtpSignIn(const Row<SmtpSettings>& row, Load& load, SmtpSettings& s);
void readWithSmtpUser(const Row<SmtpSettings>& row, Load& load, SmtpSettings& s);

}  // namespace kavix::settings
