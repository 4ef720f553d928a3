/*
 * Finds the table that a statement names as its target or first source, and turns one row change
 * into a parameterised insert, update or delete. The table search works on a flat token list in
 * which parenthesis depth tells an outer FROM from a nested one. The generator appends each bound
 * value to the result's list at the moment its marker is written, so marker numbers follow list
 * positions. A row to update or delete is found by its old values, not by a key.
 */
#include "catalogue/update_sql.h"

#include "common/ascii.h"
#include "common/errors.h"

namespace kavix::catalogue {
namespace {

struct Token {
    std::string text;  // upper-cased words; other tokens as written
    std::string raw;
    int depth = 0;  // parenthesis depth at the token
};

// Words, dotted names, parentheses and other single characters; literals and comments skipped.
std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> out;
    int depth = 0;
    std::size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (isAsciiSpace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (c == '\'') {
            // A doubled quote stays inside the literal, so 'it''s' is read as one; an unclosed
            // literal runs to the end of the text.
            ++i;
            while (i < sql.size()) {
                if (sql[i] == '\'' && i + 1 < sql.size() && sql[i + 1] == '\'') {
                    i += 2;
                } else if (sql[i] == '\'') {
                    ++i;
                    break;
                } else {
                    ++i;
                }
            }
            // The placeholder keeps the literal's position but not its contents, so a FROM inside
            // it is never taken for the keyword.
            out.push_back({"'", "'", depth});
        } else if (isAsciiAlnum(static_cast<unsigned char>(c)) || c == '_' || c == '"') {
            std::size_t start = i;
            while (i < sql.size()) {
                char d = sql[i];
                // A quoted part may hold spaces or dots, and the loop goes on after it, so "My
                // Db".item becomes one token.
                if (d == '"') {
                    ++i;
                    while (i < sql.size() && sql[i] != '"') ++i;
                    if (i < sql.size()) ++i;
                } else if (isAsciiAlnum(static_cast<unsigned char>(d)) || d == '_' || d == '.' ||
                           d == '$' || d == '#' || d == '@') {
                    ++i;
                } else {
                    break;
                }
            }
            std::string raw(sql.substr(start, i - start));
            std::string up = raw;
            for (char& ch : up) ch = asciiUpper(ch);
            // Quoted names are upper-cased too but keep their quotes, so a column written "from"
            // does not equal the keyword FROM.
            out.push_back({up, raw, depth});
        } else {
            // Lowering before and raising after gives both parentheses the outer depth: in a (b),
            // only b is at depth 1.
            if (c == ')') --depth;
            out.push_back({std::string(1, c), std::string(1, c), depth});
            if (c == '(') ++depth;
            ++i;
        }
    }
    return out;
}

bool isName(const Token& t) {
    return !t.text.empty() && (isAsciiAlpha(static_cast<unsigned char>(t.text[0])) ||
                               t.text[0] == '_' || t.text[0] == '"');
}

}  // namespace

std::optional<std::string> targetTable(std::string_view sql) {
    std::vector<Token> t = tokenize(sql);
    auto nameAt = [&](std::size_t i) -> std::optional<std::string> {
        if (i < t.size() && isName(t[i])) return t[i].raw;
        return std::nullopt;
    };
    // The first keyword at the outermost level decides (a leading parenthesis is a query).
    std::size_t k = 0;
    while (k < t.size() && t[k].text == "(") ++k;
    if (k >= t.size()) return std::nullopt;
    // The outer level is the verb's own depth, 1 for a query wrapped in one pair of parentheses.
    // In select (select a from b) from c, the first FROM is one level deeper and is passed over,
    // so the result is c. The same test skips the bodies of a WITH.
    int top = t[k].depth;
    const std::string& verb = t[k].text;
    if (verb == "INSERT" && k + 1 < t.size() && t[k + 1].text == "INTO") return nameAt(k + 2);
    if (verb == "UPDATE") return nameAt(k + 1);
    if (verb == "DELETE" && k + 1 < t.size() && t[k + 1].text == "FROM") return nameAt(k + 2);
    if (verb != "SELECT" && verb != "WITH") return std::nullopt;
    for (std::size_t i = k + 1; i < t.size(); ++i) {
        if (t[i].depth == top && t[i].text == "FROM") return nameAt(i + 1);
    }
    return std::nullopt;
}

// With a quote character, each dotted part is upper-cased and quoted by itself: dbo.item becomes
// "DBO"."ITEM". Without one, the name passes unchanged.
std::string identifier(std::string_view name, char quote) {
    if (!quote) return std::string(name);
    std::string out;
    std::string part;
    auto flush = [&] {
        std::string q(1, quote);
        for (char ch : part) {
            if (ch == quote) q += quote;
            q += asciiUpper(ch);
        }
        q += quote;
        if (!out.empty()) out += '.';
        out += q;
        part.clear();
    };
    for (char ch : name) {
        if (ch == '.') {
            flush();
        } else {
            part += ch;
        }
    }
    flush();
    return out;
}

namespace {

// Large objects stay out of the where clause, as many engines refuse to compare them with =.
bool comparable(const ColumnDesc& c) {
    return c.type != SqlType::Blob && c.type != SqlType::Clob;
}

// The value is appended first, so the new size is its number: the first marker is :P1.
std::string marker(std::vector<Value>& values, const Value& v) {
    values.push_back(v);
    return ":P" + std::to_string(values.size());
}

// Expects one old value per column, which generateChange has checked. Null needs "is null" because
// = never matches it, and it takes no marker: old values 7 and null give one bound value.
std::string whereClause(const UpdateTarget& t, const Row& old, std::vector<Value>& values) {
    std::string w;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        if (!comparable(t.columns[i])) continue;
        std::string col = identifier(t.columns[i].name, t.quote);
        if (!w.empty()) w += " and ";
        if (old[i].isNull()) {
            w += col + " is null";
        } else {
            w += col + " = " + marker(values, old[i]);
        }
    }
    // An empty condition is refused, so no update or delete is generated without a restriction on
    // its rows.
    if (w.empty()) throw EDatabaseError("No column to find the row by");
    return w;
}

}  // namespace

GeneratedStatement generateChange(const UpdateTarget& t, const RowChange& change) {
    GeneratedStatement g;
    const std::size_t n = t.columns.size();
    const bool needOld = change.kind != ChangeKind::Insert;
    const bool needNew = change.kind != ChangeKind::Delete;
    // The loops below index the rows by column position without checking, so the sizes must agree
    // first.
    if ((needOld && change.oldValues.size() != n) || (needNew && change.newValues.size() != n)) {
        throw EDatabaseError(
            "Change row has " +
            std::to_string(needOld ? change.oldValues.size() : change.newValues.size()) +
            " values, " + std::to_string(n) + " expected");
    }
    std::string table = identifier(t.table, t.quote);
    switch (change.kind) {
        case ChangeKind::Insert: {
            std::string cols, vals;
            for (std::size_t i = 0; i < n; ++i) {
                // Null columns are left out, so the database applies their defaults, if they have
                // any.
                if (change.newValues[i].isNull()) continue;
                if (!cols.empty()) {
                    cols += ", ";
                    vals += ", ";
                }
                cols += identifier(t.columns[i].name, t.quote);
                vals += marker(g.values, change.newValues[i]);
            }
            if (cols.empty()) throw EDatabaseError("Inserted row has no values");
            g.sql = "insert into " + table + " (" + cols + ") values (" + vals + ")";
            break;
        }
        case ChangeKind::Update: {
            std::string set;
            for (std::size_t i = 0; i < n; ++i) {
                const Value& o = change.oldValues[i];
                const Value& v = change.newValues[i];
                // A different type counts as a change by itself; values are compared only within
                // one type.
                if (o.type() == v.type() && o == v) continue;
                if (!set.empty()) set += ", ";
                set += identifier(t.columns[i].name, t.quote) + " = " +
                       (v.isNull() ? std::string("NULL") : marker(g.values, v));
            }
            // Nothing changed: the result has empty SQL and no values, which the caller must
            // expect.
            if (set.empty()) return g;
            // The set list is complete before whereClause adds its values, so numbering runs on:
            // with one non-null change, the condition's markers start at :P2.
            g.sql = "update " + table + " set " + set + " where " +
                    whereClause(t, change.oldValues, g.values);
            break;
        }
        case ChangeKind::Delete:
            g.sql = "delete from " + table + " where " + whereClause(t, change.oldValues, g.values);
            break;
    }
    return g;
}

}  // namespace kavix::catalogue
