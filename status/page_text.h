#pragma once
// The texts the status page writes: what came from outside, escaped and cut short; numbers,
// sizes and times in digits and a point, whatever the process's locale. Pure functions.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavix::status {

// & < > " ' as entities; C0 and C1 controls (but line feed and tab), the bidirectional
// controls and the line and paragraph separators as visible text ("\x1B", "\u202E").
std::string htmlEscape(std::string_view text);

// What a client chose (a user or database name), as a session row shows it: longer than
// kShownNameBytes, cut at a character's start, with "…".
inline constexpr std::size_t kShownNameBytes = 128;
std::string shownCut(const std::string& text);

// `v` with `decimals` digits after the point.
std::string fixed(double v, int decimals);
// "0.42 ms", "12.5 ms", "1.20 s".
std::string durationText(double seconds);
// "512 B", "1.5 KiB", "3.0 MiB", "1.25 GiB".
std::string bytesText(std::uint64_t bytes);
// "just now", "42 s ago", "3 min 5 s ago", "2 h 7 min ago".
std::string ago(std::chrono::system_clock::time_point then,
                std::chrono::system_clock::time_point now);
// "2026-12-17 21:03:05 UTC"
std::string utcText(std::chrono::system_clock::time_point t);

}  // namespace kavix::status
