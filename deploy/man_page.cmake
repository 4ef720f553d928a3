# Writes the man page OUTPUT (gzipped) of PROGRAM from its --help: the usage line becomes the
# synopsis, the rest the description, so that page and --help never say different things.
# cmake -DPROGRAM=... -DNAME=... -DSUMMARY=... -DVERSION=... -DSEE_ALSO=... -DOUTPUT=... -P man_page.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()

# roff: a backslash is \e, a minus \-, and a line must not start with a control character.
function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "\n." "\n\\&." text "${text}")
  string(REPLACE "\n'" "\n\\&'" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "\n+$" "" help "${help}")
string(FIND "${help}" "\n" first_break)
if(first_break EQUAL -1)
  set(usage "${help}")
  set(rest "")
else()
  string(SUBSTRING "${help}" 0 ${first_break} usage)
  math(EXPR after "${first_break} + 1")
  string(SUBSTRING "${help}" ${after} -1 rest)
endif()
string(REGEX REPLACE "^Usage: *" "" usage "${usage}")
roff("${usage}" usage)
roff("${rest}" rest)
roff("${SUMMARY}" summary)
roff("${NAME}" name)
roff("${SEE_ALSO}" see_also)
string(TOUPPER "${NAME}" title)

set(page ".TH ${title} 1 \"\" \"Kavix Server ${VERSION}\" \"Kavix Server\"
.SH NAME
${name} \\- ${summary}
.SH SYNOPSIS
.nf
${usage}
.fi
.SH DESCRIPTION
.nf
${rest}
.fi
.SH SEE ALSO
${see_also}, and ${name} \\-\\-help, which prints this text.
")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
set(plain "${OUTPUT}.roff")
file(WRITE "${plain}" "${page}")
execute_process(COMMAND gzip -9nc "${plain}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of ${OUTPUT} failed")
endif()
