# Writes OUTPUT: a C++ source that holds every statement file of SQL_DIR byte for byte,
# so the library never reads statement files at run time.
file(GLOB sql_files RELATIVE ${SQL_DIR} ${SQL_DIR}/*.sql)
list(SORT sql_files)
set(body "")
set(index "")
set(n 0)
foreach(f ${sql_files})
  string(REGEX REPLACE "\\.sql$" "" name ${f})
  file(READ ${SQL_DIR}/${f} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kText${n}[] = {${bytes}'\\0'};\n")
  string(LENGTH "${hex}" hexlen)
  math(EXPR len "${hexlen} / 2")
  string(APPEND index "    {\"${name}\", std::string_view(kText${n}, ${len})},\n")
  math(EXPR n "${n} + 1")
endforeach()
set(content "// Generated from catalogue/sql/*.sql by embed_statements.cmake. Do not edit.
#include \"catalogue/statement_texts.h\"

namespace kavix::catalogue {
namespace {
${body}
const StatementText kTexts[] = {
${index}};
}  // namespace

std::span<const StatementText> statementTexts() { return kTexts; }

}  // namespace kavix::catalogue
")
# Rewrite only on change so that dependants are not rebuilt needlessly.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
