/*
 * Renders query rows as an aligned table, as csv or as json, and parses the word that selects the
 * format. printRows walks the rows and leaves each value to the helpers of the format, which
 * differ in how they treat special values: a null is "-" in a table, an empty field in csv and
 * null in json, and a blob is shown by its size in a table but written whole as base64 in the
 * other two.
 */
#include "apps/kavix/row_output.h"

#include <algorithm>

#include "common/errors.h"

namespace kavix::cli {
namespace {

std::string base64(const Blob& b) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit digits. At the end, absent
        // bytes count as zero and their digits become '=': the single byte 0x4D gives n =
        // 0x4D0000, digits 19 and 16, and so "TQ==".
        const std::uint32_t n = (std::uint32_t{b[i]} << 16) |
                                (i + 1 < b.size() ? std::uint32_t{b[i + 1]} << 8 : 0) |
                                (i + 2 < b.size() ? std::uint32_t{b[i + 2]} : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < b.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < b.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::string text(const Value& v) {
    // Serves csv and json; both deal with null before they call it.
    if (const auto* b = v.getIf<Blob>()) return base64(*b);
    return v.toText();
}

std::string tableCell(const Value& v) {
    if (v.isNull()) return "-";
    if (const auto* b = v.getIf<Blob>()) return "<blob " + std::to_string(b->size()) + " bytes>";
    std::string s = v.toText();
    // One row per line: line breaks inside a value are shown, not obeyed.
    std::string out;
    for (const char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Characters, not bytes, so that accented names line up.
std::size_t width(const std::string& s) {
    // In UTF-8 every byte after the first of a character has the form 10xxxxxx, so those are left
    // out: "é" is two bytes and counts as one.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string csvField(const std::string& s) {
    // Only a field with a comma, quote or line break is quoted, and quotes inside are doubled: a"b
    // becomes "a""b".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, bytes of accented letters are negative and would pass the test for
        // control characters below.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string jsonValue(const Value& v) {
    switch (v.type()) {
        case ValueType::Null:
            return "null";
        case ValueType::Boolean:
            return v.get<bool>() ? "true" : "false";
        case ValueType::Int32:
        case ValueType::Int64:
        case ValueType::Decimal:
            return v.toText();
        case ValueType::Double: {
            const std::string t = v.toText();
            // JSON has no number for these, so null stands in. The letters n and i do not occur in
            // finite numbers such as 1e-05.
            return t.find_first_of("ni") == std::string::npos ? t : "null";  // nan, inf
        }
        default:
            return jsonString(text(v));
    }
}

}  // namespace

// The words are case-sensitive.
RowFormat parseRowFormat(const std::string& word) {
    if (word == "table") return RowFormat::Table;
    if (word == "csv") return RowFormat::Csv;
    if (word == "json") return RowFormat::Json;
    throw Exception("Unknown format '" + word + "': use table, csv or json");
}

void printRows(std::ostream& out, RowFormat format, const std::vector<std::string>& names,
               const std::vector<Row>& rows) {
    switch (format) {
        case RowFormat::Table: {
            // Each cell is rendered and measured before anything is printed, because the first
            // line already needs the final widths.
            std::vector<std::size_t> widths;
            for (const auto& n : names) widths.push_back(width(n));
            std::vector<std::vector<std::string>> cells;
            for (const Row& r : rows) {
                auto& line = cells.emplace_back();
                for (std::size_t i = 0; i < names.size(); ++i) {
                    // The names fix the number of columns: a shorter row is filled with empty
                    // cells, and values beyond the names are left out.
                    line.push_back(i < r.size() ? tableCell(r[i]) : "");
                    widths[i] = std::max(widths[i], width(line.back()));
                }
            }
            auto printLine = [&](const std::vector<std::string>& line) {
                std::string s;
                for (std::size_t i = 0; i < line.size(); ++i) {
                    if (i) s += "  ";
                    s += line[i];
                    // The last column gets no padding, so lines do not end in filler blanks. With
                    // widths 4 and 2, the cells ab and x give ab, two blanks of padding, two of
                    // separator, then x.
                    if (i + 1 < line.size()) s.append(widths[i] - width(line[i]), ' ');
                }
                out << s << "\n";
            };
            printLine(names);
            std::vector<std::string> rules;
            for (const std::size_t w : widths) rules.emplace_back(w, '-');
            printLine(rules);
            for (const auto& line : cells) printLine(line);
            out << rows.size() << " row(s).\n";
            break;
        }
        case RowFormat::Csv: {
            for (std::size_t i = 0; i < names.size(); ++i)
                out << (i ? "," : "") << csvField(names[i]);
            out << "\r\n";
            for (const Row& r : rows) {
                // Here the row's own length sets the number of fields, not the names.
                for (std::size_t i = 0; i < r.size(); ++i) {
                    out << (i ? "," : "") << (r[i].isNull() ? "" : csvField(text(r[i])));
                }
                out << "\r\n";
            }
            break;
        }
        case RowFormat::Json: {
            out << "[";
            for (std::size_t k = 0; k < rows.size(); ++k) {
                // The separator goes before each object, so none follows the last; without rows
                // the output is just [].
                out << (k ? ",\n " : "\n ") << "{";
                for (std::size_t i = 0; i < names.size() && i < rows[k].size(); ++i) {
                    out << (i ? ", " : "") << jsonString(names[i]) << ": " << jsonValue(rows[k][i]);
                }
                out << "}";
            }
            out << (rows.empty() ? "]\n" : "\n]\n");
            break;
        }
    }
}

}  // namespace kavix::cli
