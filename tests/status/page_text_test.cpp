// The status page's texts: escaping and cutting what came from outside, and numbers, sizes and
// times in digits and a point whatever the locale.
#include "status/page_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <utility>

namespace kavix::status {
namespace {

using namespace std::chrono_literals;

// Bidirectional and other controls show as text: none reaches the page as the character.
TEST(PageText, ControlsAndBidirectionalMarksAreShownAsText) {
    const std::pair<std::string, std::string> cases[] = {
        {"admin\u202Egpj.exe", "admin\\u202Egpj.exe"},
        {"a\u2066b\u2069c\u200Fd\u061Ce", "a\\u2066b\\u2069c\\u200Fd\\u061Ce"},
        {"bell\x07\x1B[2J", "bell\\x07\\x1B[2J"},
        {"c1\u0085\u009B", "c1\\x85\\x9B"},
        {"line\nand\ttab", "line\nand\ttab"},
        {"Gr\u00FC\u00DFe \u2014 \u20AC", "Gr\u00FC\u00DFe \u2014 \u20AC"},
        {"\u2028", "\\u2028"},
        {"<a href='x'>&\"</a>", "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(htmlEscape(in), out) << out;
}

// A long name is cut at a character's start, never inside one.
TEST(PageText, LongNamesAreCutAtACharacter) {
    const std::string fits(kShownNameBytes, 'N');
    EXPECT_EQ(shownCut(fits), fits);
    EXPECT_EQ(shownCut(fits + "N"), fits + "\u2026");
    // A two-byte letter that would straddle the cut is left out whole.
    const std::string straddles = std::string(kShownNameBytes - 1, 'N') + "\u00DC" + "N";
    EXPECT_EQ(shownCut(straddles), std::string(kShownNameBytes - 1, 'N') + "\u2026");
}

TEST(PageText, NumbersSizesAndTimesReadTheSameInEveryLocale) {
    // A locale with a decimal comma, where one is installed; the texts must not follow it.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const std::pair<std::string, std::string> cases[] = {
        {fixed(3.14159, 2), "3.14"},       {fixed(-0.5, 1), "-0.5"},
        {fixed(2.04, 1), "2.0"},           {fixed(7, 0), "7"},
        {fixed(0.05, 3), "0.050"},         {durationText(0.00042), "0.42 ms"},
        {durationText(0.0125), "12.5 ms"}, {durationText(1.2), "1.20 s"},
        {bytesText(512), "512 B"},         {bytesText(1536), "1.5 KiB"},
        {bytesText(3u << 20), "3.0 MiB"},  {bytesText(5ull << 29), "2.50 GiB"},
    };
    std::setlocale(LC_ALL, "C");
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(PageText, HowLongAgo) {
    const std::chrono::system_clock::time_point now{1'800'000'000s};
    const std::pair<std::chrono::seconds, std::string> cases[] = {
        {0s, "just now"},        {42s, "42 s ago"},
        {185s, "3 min 5 s ago"}, {2h + 7min + 30s, "2 h 7 min ago"},
        {-5s, "just now"},
    };
    for (const auto& [before, text] : cases) EXPECT_EQ(ago(now - before, now), text);
    EXPECT_EQ(utcText(std::chrono::system_clock::time_point{1'797'541'385s}),
              "2026-12-17 21:03:05 UTC");
}

}  // namespace
}  // namespace kavix::status
