/*
 * Pins the exact text of the startup record, of the numbers inside it and of the version and
 * file-date strings. In the record tests an address lookup, passed in as a callable, fills a
 * TIPInfo or answers false; lookupStartupParts combines that with the port text, the computer name
 * and a regional format, and startupRecord joins the pieces with semicolons. Since lookup,
 * environment and format are all arguments, lambdas can stand in for the network and the process
 * environment. The version tests go from literal numbers to the KAVIX_VERSION macros, and the date
 * test works on a temporary file whose time it sets itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/errors.h"
#include "startup/startup_record.h"
#include "startup/version_text.h"
#include "tests/support/scoped_locale.h"

namespace kavix::startup {
namespace {

const RegionalFormat& kPoint = englishFormat();

// The decimal separator comes first, then the thousands separator: 12345.678 becomes "12.346,000".
RegionalFormat german() {
    return RegionalFormat{",", "."};
}

TEST(NumberText, FiveSignificantDigitsThreeDecimals) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{43.6532, "43.653"},       {-123.1207, "-123.120"},
                 {9.1234, "9.123"},         {0, "0.000"},
                 {-0.00001, "-0.000"},      {12345.678, "12,346.000"},
                 {-98765.4, "-98,765.000"}, {1.23456e6, "1,234,600.000"}};
    for (const auto& c : cases) EXPECT_EQ(numberText(c.value, kPoint), c.text) << c.value;
    EXPECT_EQ(numberText(12345.678, german()), "12.346,000");
}

std::string hostName() {
    // The zeroed buffer and the byte held back below keep the name terminated even when
    // gethostname cuts it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

EnvironmentReader environmentWith(std::optional<std::string> computer) {
    // Captured by value, because the reader outlives this call's parameter.
    return [computer](const std::string& name) -> std::optional<std::string> {
        if (name == "COMPUTERNAME") return computer;
        return std::nullopt;
    };
}

// An empty COMPUTERNAME stays an empty piece, while an unset one falls back to the host name.
TEST(StartupRecord, FailedLookupGivesUnknownAndNotAvailable) {
    const AddressLookup failing = [](diagnostics::TIPInfo&) { return false; };
    const struct {
        std::optional<std::string> computerName;
        std::string expected;
    } cases[] = {
        {"GREENHOUSE7",
         "Kavix Server Started;Unknown:56565;GREENHOUSE7;N/A;N/A;N/A;N/A;Lat:N/A;"
         "Lon:N/A;"},
        {"", "Kavix Server Started;Unknown:56565;;N/A;N/A;N/A;N/A;Lat:N/A;Lon:N/A;"},
        {std::nullopt,
         "Kavix Server Started;Unknown:56565;" + hostName() + ";N/A;N/A;N/A;N/A;Lat:N/A;Lon:N/A;"},
    };
    for (const auto& c : cases) {
        const auto parts = lookupStartupParts(
            "56565", computerName(environmentWith(c.computerName)), failing, kPoint);
        EXPECT_EQ(startupRecord(parts), c.expected);
    }
}

TEST(StartupRecord, TheAddressServiceLookupAnsweringFalseKeepsTheDefaults) {
    // Nothing listens on port 9 of loopback; the lookup answers false (or the placeholder does).
    const auto parts =
        lookupStartupParts(" 56565", "PC", addressServiceLookup("http://127.0.0.1:9/json"), kPoint);
    // The port text is copied as given, leading space included.
    EXPECT_EQ(startupRecord(parts),
              "Kavix Server Started;Unknown: 56565;PC;N/A;N/A;N/A;N/A;Lat:N/A;Lon:N/A;");
}

TEST(StartupRecord, SuccessfulLookupFillsEveryPiece) {
    const AddressLookup answering = [](diagnostics::TIPInfo& info) {
        info.IPAddress = "203.0.113.7";
        info.city = "Leamington";
        info.country = "Canada";
        info.zip = "N8H";
        info.timezone = "America/Toronto";
        info.lat = 42.0532;
        info.lon = -82.5999;
        return true;
    };
    EXPECT_EQ(startupRecord(lookupStartupParts("56565", "GH1", answering, kPoint)),
              "Kavix Server Started;203.0.113.7:56565;GH1;Leamington;Canada;N8H;America/Toronto;"
              "Lat:42.053;Lon:-82.600;");
}

// The coordinates follow the conventions passed in, never the process's C locale.
TEST(StartupRecord, CoordinatesInTheGivenConventionsUnderEveryProcessLocale) {
    // City, country, zip and time zone stay untouched here, so a successful lookup gives empty
    // pieces, not N/A: hence the run of semicolons in the expected head.
    const AddressLookup answering = [](diagnostics::TIPInfo& info) {
        info.IPAddress = "203.0.113.7";
        info.lat = 42.0512;
        info.lon = -82.6004;
        return true;
    };
    const std::string head = "Kavix Server Started;203.0.113.7:56565;GH1;;;;;";
    const auto record = [&](const RegionalFormat& f) {
        return startupRecord(lookupStartupParts("56565", "GH1", answering, f));
    };
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(locale);
        kavix::testing::ScopedCLocale scoped(locale);
        // A locale that is not installed fails the test, which would otherwise pass without having
        // left the old locale.
        ASSERT_TRUE(scoped.active());
        EXPECT_EQ(record(german()), head + "Lat:42,051;Lon:-82,600;");
        EXPECT_EQ(record(englishFormat()), head + "Lat:42.051;Lon:-82.600;");
        EXPECT_EQ(numberText(12345.678, englishFormat()), "12,346.000");
    }
}

TEST(VersionText, FourNumbersOrAnOperatingSystemError) {
    EXPECT_EQ(versionText(VersionNumbers{1, 1, 3, 19}), "1.1.3.19");
    EXPECT_EQ(versionText(VersionNumbers{2, 0, 0, 105}), "2.0.0.105");
    EXPECT_THROW(versionText(std::nullopt), EOSError);
    ASSERT_TRUE(buildVersion().has_value());
    EXPECT_EQ(GetVersionText(), std::to_string(KAVIX_VERSION_MAJOR) + "." +
                                    std::to_string(KAVIX_VERSION_MINOR) + "." +
                                    std::to_string(KAVIX_VERSION_PATCH) + "." +
                                    std::to_string(KAVIX_VERSION_TWEAK));
}

TEST(VersionText, FileDateInEnglishMonthPattern) {
    const auto file =
        std::filesystem::temp_directory_path() / ("kavix-date-" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    std::tm t{};
    t.tm_year = 2019 - 1900;
    t.tm_mon = 6;
    t.tm_mday = 22;
    // Noon keeps the date clear of midnight, and the -1 below lets mktime work out daylight
    // saving.
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(
                                               std::chrono::system_clock::from_time_t(mktime(&t))));
    EXPECT_EQ(fileDateText(file), "2019-Jul-22");
    RegionalFormat french;
    // Months count from zero as in tm_mon, so index 6 is July.
    french.shortMonthNames[6] = std::string("juil.");
    EXPECT_EQ(fileDateText(file, french), "2019-juil.-22");
    std::filesystem::remove(file);
    EXPECT_THROW(fileDateText(file), EOSError);
}

}  // namespace
}  // namespace kavix::startup
