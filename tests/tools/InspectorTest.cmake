# Runs quennet-xml on a small document and checks its JSON.
execute_process(COMMAND ${TOOL} index --text "<a><b>x &amp; y</b></a>"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "quennet-xml exited ${rc}")
endif()
string(JSON result GET "${out}" result)
string(JSON length GET "${out}" text_length)
string(JSON count LENGTH "${out}" elements)
string(JSON name GET "${out}" elements 1 name)
string(JSON text GET "${out}" elements 1 text)
string(JSON parent GET "${out}" elements 1 parent)
string(JSON flag GET "${out}" elements 0 flags 0)
if(NOT result STREQUAL "ON" OR NOT length EQUAL 23 OR NOT count EQUAL 2 OR NOT name STREQUAL "b"
   OR NOT text STREQUAL "x & y" OR NOT parent EQUAL 1 OR NOT flag STREQUAL "FirstChild")
  message(FATAL_ERROR "unexpected output: ${out}")
endif()
execute_process(COMMAND ${TOOL} index --text "<a><b></a>\"é"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
string(JSON log GET "${out}" log)
string(JSON flags GET "${out}" slot0 flags)
if(NOT rc EQUAL 0 OR NOT log MATCHES "unended_start_tag" OR NOT flags MATCHES "IllFormed")
  message(FATAL_ERROR "unexpected output for an ill-formed document: ${out}")
endif()
