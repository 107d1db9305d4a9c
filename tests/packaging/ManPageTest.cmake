# Keeps a manual page from drifting away from its program: every option that
# `PROGRAM --help` prints, and every exit code it lists, is documented in
# PAGE, the page's scdoc source, in bold as its OPTIONS and EXIT STATUS
# sections write them.
#   cmake -DPROGRAM=path -DPAGE=path.1.scd -P ManPageTest.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help ERROR_VARIABLE errors RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help exited with ${code}: ${errors}")
endif()
file(READ ${PAGE} page)

string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count LESS 2)
  message(FATAL_ERROR "found only '${options}' in the help of ${PROGRAM}:\n${help}")
endif()
set(missing)
foreach(option ${options})
  string(FIND "${page}" "*${option}*" at)
  if(at EQUAL -1)
    list(APPEND missing ${option})
  endif()
endforeach()

# "exit codes:" is followed by lines "  N   meaning".
string(FIND "${help}" "exit codes:" at)
if(NOT at EQUAL -1)
  string(SUBSTRING "${help}" ${at} -1 codes)
  string(REGEX MATCHALL "\n  [0-9]+ " lines "${codes}")
  foreach(line ${lines})
    string(STRIP "${line}" number)
    string(FIND "${page}" "\n*${number}*\n" found)
    if(found EQUAL -1)
      list(APPEND missing "exit code ${number}")
    endif()
  endforeach()
endif()

if(missing)
  message(FATAL_ERROR "${PAGE} does not document what `${PROGRAM} --help` lists: ${missing}")
endif()
message(STATUS "${PAGE}: documents ${options}")
