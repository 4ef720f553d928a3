// The console hosts the server in a process that runs under the user's locale (Qt sets the C
// locale from LC_ALL, LC_NUMERIC, LANG). Its own date and coordinate texts follow the user's
// conventions; what the server sends and stores does not. CTest runs this program also under
// de_DE, fr_FR and tr_TR (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QLocale>
#include <QTextEdit>
#include <clocale>
#include <cstdlib>
#include <string>

#include "client/client_dataset.h"
#include "client/proxy.h"
#include "console/locale_conventions.h"
#include "console_fixture.h"
#include "startup/version_text.h"
#include "tests/support/scoped_locale.h"

namespace kavix::testing {
namespace {

const Timestamp kRunDate{Date{2019, 7, 22}, Time{9, 30, 0}, 0};

TEST(ConsoleLocale, ConventionsOfTheUsersLocale) {
    const RegionalFormat c = console::regionalFormatOf(QLocale::c());
    EXPECT_EQ(c, englishFormat());
    const RegionalFormat us = console::regionalFormatOf(QLocale("en_US"));
    EXPECT_EQ(us.decimalSeparator, ".");
    EXPECT_EQ(us.thousandsSeparator, ",");
    EXPECT_EQ(us.timeSeparator, ":");
    EXPECT_EQ(us.shortMonthNames[6], "Jul");
    const RegionalFormat de = console::regionalFormatOf(QLocale("de_DE"));
    EXPECT_EQ(de.decimalSeparator, ",");
    EXPECT_EQ(de.thousandsSeparator, ".");
    EXPECT_EQ(de.timeSeparator, ":");
    EXPECT_EQ(de.shortMonthNames[2],
              QLocale("de_DE").standaloneMonthName(3, QLocale::ShortFormat).toStdString());
    EXPECT_NE(de.shortMonthNames[9], "Oct");
    const RegionalFormat fr = console::regionalFormatOf(QLocale("fr_FR"));
    EXPECT_EQ(fr.decimalSeparator, ",");
    EXPECT_NE(fr.thousandsSeparator, ",");
    const RegionalFormat fi = console::regionalFormatOf(QLocale("fi_FI"));
    EXPECT_EQ(fi.timeSeparator, ".");
    // kavix-server takes QLocale::system(), which follows the environment as the C library does
    // (this program runs under de_DE, fr_FR and tr_TR too).
    ensureApplication();
    EXPECT_EQ(console::regionalFormatOf(QLocale::system()).decimalSeparator,
              std::localeconv()->decimal_point);
}

// Texts under German conventions with a made-up month name, whatever the process's locale.
TEST(ConsoleLocale, WindowTextsAndTheStartupRecordUseTheGivenConventions) {
    ConsoleOptions o;
    o.regional = RegionalFormat{
        ",",
        ".",
        ".",
        {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"}};
    o.lookup = [](diagnostics::TIPInfo& info) {
        info.IPAddress = "203.0.113.7";
        info.lat = 42.0512;
        info.lon = -82.6004;
        return true;
    };
    ConsoleHarness h(o);
    EXPECT_EQ(h.edit("EditStarted")->text().toStdString(), "2019-07-22 14.05.09");
    EXPECT_EQ(h.edit("EditElapsed")->text().toStdString(), "0d 00:00:00");  // a fixed text
    const QStringList lines = h.child<QTextEdit>("Memo2")->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].toStdString(), "Kavix Server   v" + h.window().aVersion() + "   " +
                                          startup::fileDateText("/proc/self/exe", o.regional));

    const std::uint16_t port = freePort();
    h.edit("EditPort")->setText(QString::number(port));
    h.edit("EditDatabase")->setText("DEMOA");
    h.click("ButtonStart");
    h.clock().set(Timestamp{Date{2019, 7, 22}, Time{15, 7, 12}, 0});
    h.window().ButtonRefreshClick();
    EXPECT_EQ(h.edit("EditElapsed")->text().toStdString(), "0d 01.02.03");
    h.click("ButtonTest");
    EXPECT_TRUE(h.dialogs.boxes.empty()) << h.messages().front();
    const std::string record = "Kavix Server Started;203.0.113.7:" + std::to_string(port) +
                               ";GH-CONSOLE;;;;;Lat:42,051;Lon:-82,600;";
    EXPECT_EQ(
        queryDirect("DEMOA", "SELECT ACTION FROM SITEBASE.MODLOG WHERE ACTION = '" + record + "'")
            .size(),
        1u);
}

// What a client sees of one session: method answers and every cell's type and text.
std::string transcript(const ConsoleHarness& h, std::uint16_t port) {
    client::ClientConnection connection;
    const Settings& s = h.settings();
    connection.open({"127.0.0.1",
                     port,
                     s.transportUser,
                     s.transportPassword,
                     s.transportCipherKey,
                     s.maxFrameSize,
                     std::chrono::seconds(10),
                     std::chrono::milliseconds(0),
                     {},
                     {}});
    client::TServerMethods1Client proxy(&connection);
    std::string out = proxy.KAVIX_AuthenticationServer("DEMOA", "Local Server") + "\n";
    out += proxy.KAVIX_AuthenticationTest("DEMOA", "grower", kDemoPassword, "Local Server") + "\n";
    out += proxy.KAVIX_MainMenuStats("GROWER", kRunDate) + "\n";
    client::DSProviderConnection providers(&connection, "TServerMethods1");
    const auto read = [&](const std::string& provider,
                          const std::vector<std::pair<std::string, Value>>& params) {
        client::ClientDataSet data(&providers);
        data.ProviderName = provider;
        for (const auto& [name, value] : params) data.addParam(name, value.type(), value);
        data.Open();
        out += provider + " " + std::to_string(data.Rows().size()) + " rows\n";
        for (const Row& row : data.Rows()) {
            for (const Value& v : row)
                out += std::string(valueTypeName(v.type())) + ":" + v.toText() + "|";
            out += "\n";
        }
    };
    read("DSP_0005_MainMenuStats", {});
    read("D0022_WorkHistory", {{"EMPLOYEE1", Value(std::int32_t{1001})},
                               {"EMPLOYEE2", Value(std::int32_t{1001})},
                               {"DISPTYPE", Value(std::int32_t{1})}});
    read("DSP_0000_System", {});
    return out;
}

// Under the locale this program runs in (set by Qt from the environment), the server's answers
// and rows are those of the C locale, byte for byte.
TEST(ConsoleLocale, AnswersAndRowsAreThoseOfTheCLocale) {
    ensureApplication();
    if (const char* wanted = std::getenv("LC_ALL"); wanted && *wanted) {
        ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), wanted) << "Qt did not apply LC_ALL";
    }
    ConsoleHarness h;
    const std::uint16_t port = freePort();
    h.edit("EditPort")->setText(QString::number(port));
    h.click("ButtonStart");
    ASSERT_TRUE(h.container().DSServer1().Started());

    const std::string underUsers = transcript(h, port);
    std::string underC;
    {
        ScopedCLocale c("C");
        underC = transcript(h, port);
    }
    EXPECT_EQ(underUsers, underC);
    // The decimals are there, written with a point.
    EXPECT_NE(underC.find("BCD:"), std::string::npos) << underC;
    EXPECT_NE(underC.find("Passed;demosvc\nPassed.\nPassed.\n"), std::string::npos) << underC;
    for (std::size_t at = underC.find("BCD:"); at != std::string::npos;
         at = underC.find("BCD:", at + 1)) {
        const std::string cell = underC.substr(at + 4, underC.find('|', at) - at - 4);
        EXPECT_EQ(cell.find(','), std::string::npos) << cell;
    }
    // And under each of the test locales, switched in this process while the server runs.
    for (const char* name : kTestLocales) {
        SCOPED_TRACE(name);
        ScopedCLocale locale(name);
        ASSERT_TRUE(locale.active());
        EXPECT_EQ(transcript(h, port), underC);
    }
}

}  // namespace
}  // namespace kavix::testing
