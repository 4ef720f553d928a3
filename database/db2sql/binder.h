#pragma once
// The binder of the DB2 front end, private to it: one Binder per statement, made by translate()
// (translate.h). It resolves names against the tables of schema.h, gives every value its DB2
// type and writes the engine text through a Renderer. Its definitions are split by construct:
// binder.cpp (set-up, conversions, the entry points), binder_statements.cpp,
// binder_queries.cpp, binder_expressions.cpp, binder_functions.cpp (functions and casts).
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/db2sql/db2_errors.h"
#include "database/db2sql/functions.h"
#include "database/db2sql/renderer.h"
#include "database/db2sql/sql_ast.h"
#include "database/db2sql/sql_types.h"
#include "database/db2sql/translate.h"
#include "database/schema.h"

namespace kavix::db::db2sql::binding {

struct Col {
    std::string name;
    DbType type;
    std::string sqlName;
};

struct RangeVar {
    std::string schema, table;  // base tables
    std::string alias;          // correlation name, empty when none
    bool isBaseTable = false;
    std::string sqlAlias;
    std::vector<Col> cols;
    bool nullable = false;  // on the null-supplying side of an outer join
};

struct Scope {
    const Scope* parent = nullptr;
    std::vector<RangeVar*> vars;
};

// A rendered expression.
struct R {
    std::string sql;
    DbType type;
    bool predicate = false;
    int param = -1;        // a bare parameter marker
    bool nullLit = false;  // the NULL constant
    bool literal = false;  // a constant that may be folded
};

// A query before its select list is joined up, so that UNION members can convert their columns
// to the common type of the union.
struct Item {
    std::string sql;
    DbType type;
    std::string name;
};

struct QParts {
    bool setOp = false;
    bool distinct = false;
    std::vector<Item> items;
    std::string tail;
    std::string opText;
    std::unique_ptr<QParts> left, right;
    std::string orderLimit;
    std::vector<DbType> types;
    std::vector<std::string> names;
    bool singleRowAggregate = false;  // aggregates without GROUP BY: always exactly one row
};

enum class Kind { Untyped, Number, Decimal, Double, String, Date, Time, Timestamp, Blob };

Kind kindOf(const DbType& t);
bool isNumericKind(Kind k);

// The conversion to a DATE, TIME or TIMESTAMP; strings may be in DB2's own forms.
Fn datetimeCast(SqlType t, bool fromText);

// One per statement: `st` and `rd` must outlive it, and run() is called once.
class Binder {
  public:
    Binder(const Statement& st, const Renderer& rd);
    Translation run();

  private:
    // Trees from the parser are at most kMaxNesting deep (a primary with its operands two
    // levels); one built another way that goes deeper is refused, not followed off the stack.
    class Nesting {
      public:
        explicit Nesting(int& depth) : depth_(depth) {
            if (depth_ >= 2 * kMaxNesting) throwTooComplex();
            ++depth_;
        }
        ~Nesting() { --depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

      private:
        int& depth_;
    };

    std::string convert(const std::string& sql, const DbType& from, const DbType& to) const;
    std::string fn(Fn f, const std::vector<std::string>& args) const { return rd_.call(f, args); }

    // ---- statements
    void select();
    const TableDef& targetTable();
    static const ColumnDef& targetColumn(const TableDef& t, const std::string& name);
    std::string tableSql(const TableDef& t) { return rd_.table(t.schema, t.name); }
    void insert();
    [[noreturn]] static void throwColumnCount();
    void update();
    void remove();
    std::string assign(R v, const ColumnDef& c);
    static DbType columnType(const ColumnDef& c);

    // ---- queries
    QParts query(const Query& q, const Scope* parent);
    QParts setOrSelect(const Query& q, const Scope* parent);
    static int position(const std::string& digits);
    static std::string limit(long fetchFirst);
    std::string assemble(const QParts& q, const std::vector<DbType>* target);
    QParts subselect(const Query& q, const Scope* parent);
    void expandStar(const SelectItem& si, const Scope& scope, QParts& p);
    static bool containsAggregate(const Expr& e);
    [[noreturn]] void throwNotGrouped(const std::string& what) const;
    R grouped(const Expr& e, const Scope& scope, const std::set<std::string>& keys);
    RangeVar& newVar();
    RangeVar& baseVar(const TableDef& t, const std::string& alias);
    std::string fromItem(const FromItem& f, Scope& scope, const Scope* outer);
    static bool matchesQualifier(const RangeVar& rv, const std::vector<std::string>& q);
    R column(const Expr& e, const Scope& scope);

    // ---- expressions
    std::string condition(const Expr& e, const Scope& scope);
    R value(const Expr& e, const Scope& scope);
    R pred(std::string sql);
    void giveType(R& r, const DbType& t);
    int specialParam(int& slot);
    R expr(const Expr& e, const Scope& scope);
    [[noreturn]] static void throwUntypedMarker();
    static std::string normaliseDecimal(const std::string& text);
    R binary(const Expr& e, const Scope& scope);
    R dateArithmetic(const Expr& e, const Scope& scope);
    std::string compare(const std::string& op, R a, R b);
    R inList(const Expr& e, const Scope& scope);
    R inQuery(const Expr& e, const Scope& scope);
    R caseExpr(const Expr& e, const Scope& scope);
    R scalarSubquery(const Expr& e, const Scope& scope);

    // ---- functions and casts
    R cast(const Expr& e, const Scope& scope);
    R aggregate(const Expr& e, const Scope& scope);
    static void arity(const Expr& e, const Db2Function& def);
    R function(const Expr& e, const Scope& scope);
    R substr(const Expr& e, std::vector<R>& a);
    [[noreturn]] static void throwUnknownFunction(const std::string& f);

    const Statement& st_;
    const Renderer& rd_;
    Translation out_;
    int derived_ = 0;
    std::deque<RangeVar> vars_;
    int specials_ = 0;
    int aggregates_ = 0;
    const std::set<std::string>* groupKeys_ = nullptr;  // set while checking a grouped query
    const Scope* groupScope_ = nullptr;
    int aggregateDepth_ = 0;
    int depth_ = 0;  // of expr, query and fromItem calls
};

}  // namespace kavix::db::db2sql::binding
