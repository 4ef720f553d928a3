// The DB2 front end on any text: lexer, parser, then binding and rendering for the database
// servers. Hand-written SQL reaches it from kavix-admin sql and from catalogue files. Only the
// system's own errors (EDatabaseError with its DB2 message) may come out.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/errors.h"
#include "database/db2sql/sql_lexer.h"
#include "database/db2sql/translate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavix::db::db2sql;
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    try {
        tokenize(sql);
    } catch (const kavix::Exception&) {
    }
    for (const Target target : {Target::Sqlite, Target::PostgreSql, Target::Db2}) {
        try {
            translateSql(sql, target);
        } catch (const kavix::Exception&) {
            // Refused with a DB2 message: what the caller shows.
        }
    }
    return 0;
}
