#include "apps/admin/sql_script.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kavix::admin {

std::vector<std::string> splitStatements(std::string_view script) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        const auto first = current.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const auto last = current.find_last_not_of(" \t\r\n");
            out.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char ch = script[i];
        if (ch == '\'' || ch == '"') {  // a quoted string or name; doubled quotes stay inside
            const std::size_t end = script.find(ch, i + 1);
            const std::size_t stop = end == std::string_view::npos ? script.size() : end + 1;
            current.append(script.substr(i, stop - i));
            i = stop - 1;
        } else if (ch == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            const std::size_t end = script.find('\n', i);
            i = end == std::string_view::npos ? script.size() : end;
            current += '\n';
        } else if (ch == ';') {
            flush();
        } else {
            current += ch;
        }
    }
    flush();
    return out;
}

std::string typeText(const ColumnDesc& c) {
    std::string name = sqlTypeName(c.type);
    switch (c.type) {
        case SqlType::Char:
        case SqlType::Varchar:
            return name + "(" + std::to_string(c.size) + ")";
        case SqlType::Decimal:
            return name + "(" + std::to_string(c.size) + "," + std::to_string(c.scale) + ")";
        default:
            return name;
    }
}

std::string cellText(const Value& v) {
    if (v.isNull()) return "-";
    if (v.type() == ValueType::Blob) {
        const Blob& b = v.get<Blob>();
        std::string text = "x'";
        char hex[3];
        const std::size_t shown = std::min<std::size_t>(b.size(), 16);
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", b[i]);
            text += hex;
        }
        text += "'";
        if (b.size() > shown) text += "... (" + std::to_string(b.size()) + " bytes)";
        return text;
    }
    std::string text = v.toText();
    // Keep one row on one line.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return text;
}

void printResult(std::ostream& out, const std::vector<ColumnDesc>& columns,
                 const std::vector<Row>& rows) {
    std::vector<std::string> types;
    std::vector<std::size_t> width;
    for (const auto& c : columns) {
        types.push_back(typeText(c));
        width.push_back(std::max(c.name.size(), types.back().size()));
    }
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : rows) {
        cells.emplace_back();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            cells.back().push_back(i < row.size() ? cellText(row[i]) : "-");
            width[i] = std::max(width[i], cells.back().back().size());
        }
    }
    auto line = [&](auto text) {
        std::string s;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::string cell = text(i);
            if (i + 1 < columns.size()) cell.resize(width[i], ' ');
            s += cell;
            if (i + 1 < columns.size()) s += ' ';
        }
        out << s << '\n';
    };
    line([&](std::size_t i) { return columns[i].name; });
    line([&](std::size_t i) { return types[i]; });
    line([&](std::size_t i) { return std::string(width[i], '-'); });
    for (const auto& row : cells) line([&](std::size_t i) { return row[i]; });
    out << '\n' << rows.size() << " record(s) selected.\n";
}

}  // namespace kavix::admin
