/*
 * Draws a line chart as a string of SVG, with no script or outside resource. chart() first picks a
 * round upper value for the y axis, then sets up two mappings from time and value to pixels, which
 * the grid, labels and lines share. chartSpan and spanText give the caller the time range and its
 * wording; the same span should go to both the title and chart().
 */
#include "status/status_chart.h"

#include <algorithm>
#include <cmath>

#include "status/page_text.h"

namespace kavix::status {

using Clock = std::chrono::system_clock;

std::chrono::seconds chartSpan(Clock::time_point started, Clock::time_point now) {
    const auto up = std::chrono::duration_cast<std::chrono::seconds>(now - started);
    // Adding 59 before dividing rounds up: 150 s of uptime gives 209 / 60 = 3 minutes. The clamp
    // also turns a negative uptime, after the system clock was set back, into two minutes.
    const auto minutes = std::clamp<long long>((up.count() + 59) / 60, 2, 60);
    return std::chrono::seconds(minutes * 60);
}

std::string spanText(std::chrono::seconds span) {
    return span >= std::chrono::hours(1) ? std::string("last hour")
                                         : "last " + std::to_string(span.count() / 60) + " min";
}

// One small line chart: values over `span` up to now, time on x.
std::string chart(const std::string& title, const std::vector<Rate>& rates, bool latency,
                  Clock::time_point now, std::chrono::seconds span) {
    // The margins leave a plot area of 490 by 120 units for the lines; the axis labels and the
    // title go in the margins.
    constexpr int kW = 560, kH = 170, kLeft = 58, kRight = 12, kTop = 26, kBottom = 24;
    const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom;
    double top = 0;
    for (const Rate& r : rates) {
        // The latency chart draws two lines on one scale, so the larger of the two values counts.
        top = std::max(top, latency ? std::max(r.meanSeconds, r.p95Seconds) : r.perSecond);
    }
    // With no data or only zeros, log10 and the division in y() need a positive top.
    if (top <= 0) top = latency ? 0.01 : 1;
    // A round top: 1, 2 or 5 times a power of ten.
    const double magnitude = std::pow(10.0, std::floor(std::log10(top)));
    // For a top of 37 the magnitude is 10, and the steps 10, 20 and 50 end at 50. The step 10.0
    // covers what lies above five times the magnitude: 70 becomes 100.
    for (double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * magnitude >= top) {
            top = step * magnitude;
            break;
        }
    }
    const auto from = now - span;
    // A point older than the span is clamped to the left edge rather than drawn outside the plot.
    auto x = [&](Clock::time_point t) {
        const double f =
            std::chrono::duration<double>(t - from).count() / static_cast<double>(span.count());
        return kLeft + std::clamp(f, 0.0, 1.0) * plotW;
    };
    // SVG's y grows downwards, so the value is subtracted: 0 lands at 146 and top at 26.
    auto y = [&](double v) { return kTop + plotH - std::clamp(v / top, 0.0, 1.0) * plotH; };
    auto label = [&](double v) {
        // Fewer decimals as the scale grows: a top of 2 gives 0.50, 1.00 and so on, a top of 100
        // gives 25, 50.
        return latency ? durationText(v) : fixed(v, top < 4 ? 2 : top < 40 ? 1 : 0);
    };

    std::string s = "<svg class=\"chart\" viewBox=\"0 0 " + std::to_string(kW) + " " +
                    std::to_string(kH) + "\" role=\"img\" aria-label=\"" + htmlEscape(title) +
                    "\">";
    s += "<text x=\"" + std::to_string(kLeft) + "\" y=\"16\" class=\"ct\">" + htmlEscape(title) +
         "</text>";
    for (int i = 0; i <= 4; ++i) {
        const double v = top * i / 4;
        const std::string yy = fixed(y(v), 1);
        s += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(kW - kRight) +
             "\" y1=\"" + yy + "\" y2=\"" + yy + "\" class=\"grid\"/>";
        s += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + fixed(y(v) + 4, 1) +
             "\" class=\"ax\" text-anchor=\"end\">" + label(v) + "</text>";
    }
    for (int q = 0; q <= 4; ++q) {
        const double xx = kLeft + plotW * q / 4;
        // Whole minutes are shown as minutes, the rest in seconds: a span of 300 s is labelled -5
        // min, -225 s, -150 s, -75 s, now.
        const long long before = span.count() * (4 - q) / 4;
        std::string when = "now";
        if (before > 0) {
            when.assign(1, '-');
            when.append(std::to_string(before % 60 == 0 ? before / 60 : before))
                .append(before % 60 == 0 ? " min" : " s");
        }
        s += "<text x=\"" + fixed(xx, 1) + "\" y=\"" + std::to_string(kH - 6) +
             "\" class=\"ax\" text-anchor=\"middle\">" + when + "</text>";
    }
    auto line = [&](auto value, const char* cls) {
        std::string pts, dots;
        for (const Rate& r : rates) {
            // A latency chart leaves out entries whose `any` is false, and the line joins the
            // neighbours across the gap. The request chart keeps them.
            if (latency && !r.any) continue;
            const std::string px = fixed(x(r.when), 1), py = fixed(y(value(r)), 1);
            pts += px + "," + py + " ";
            // Points are marked while they are few enough to tell apart.
            if (rates.size() <= 90) {
                dots += std::string("<circle class=\"") + cls + "\" cx=\"" + px + "\" cy=\"" + py +
                        "\" r=\"2.5\"/>";
            }
        }
        if (!pts.empty()) {
            // The dots follow the polyline so that they lie on top of it. A polyline of a single
            // point draws nothing, so there the dot alone is visible.
            s += std::string("<polyline class=\"") + cls + "\" points=\"" + pts + "\"/>" + dots;
        }
    };
    if (latency) {
        // The percentile goes first so that the mean is painted over it where they meet.
        line([](const Rate& r) { return r.p95Seconds; }, "l2");
        line([](const Rate& r) { return r.meanSeconds; }, "l1");
        s += "<text x=\"" + std::to_string(kW - kRight) +
             "\" y=\"16\" class=\"lg\" text-anchor=\"end\"><tspan class=\"k1\">&#9632; mean</tspan>"
             " <tspan class=\"k2\">&#9632; 95th percentile</tspan></text>";
    } else {
        line([](const Rate& r) { return r.perSecond; }, "l1");
    }
    if (rates.empty()) {
        s += "<text x=\"" + fixed(kLeft + plotW / 2, 1) + "\" y=\"" + fixed(kTop + plotH / 2, 1) +
             "\" class=\"ax\" text-anchor=\"middle\">collecting&#8230;</text>";
    }
    s += "</svg>";
    return s;
}

}  // namespace kavix::status
