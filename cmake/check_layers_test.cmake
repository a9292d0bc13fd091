# The layer check against a small tree under WORK with the real arrows: an upward and a
# sideways include fail it and are named, a downward one, a transitive one and a test file's do
# not; the tree without the bad includes passes.
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/cmake")
file(COPY "${ROOT}/cmake/layers.txt" DESTINATION "${WORK}/cmake")
file(WRITE "${WORK}/forms/controls/up.cpp" "#include \"editor/bootduet_form.h\"\n")
file(WRITE "${WORK}/dos/sideways.h" "#include <vector>\n#include \"forms/screen/events.h\"\n")
file(WRITE "${WORK}/forms/controls/down.cpp" "#include \"forms/screen/cell_grid.h\"\n#include \"errors/x.h\"\n")
file(WRITE "${WORK}/about/through.cpp" "#include \"forms/textbox/text_area.h\"\n")
file(WRITE "${WORK}/forms/controls/up_test.cpp" "#include \"editor/bootduet_form.h\"\n")
# The terminal reaches the host services, never the file layer beside them.
file(WRITE "${WORK}/terminal/files.cpp" "#include \"dos/files.h\"\n")
file(WRITE "${WORK}/terminal/process.cpp" "#include \"host/signals.h\"\n")

function(run_check result output)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DSTAMP=${WORK}/stamp -P ${ROOT}/cmake/check_layers.cmake
    RESULT_VARIABLE code ERROR_VARIABLE err OUTPUT_VARIABLE out)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(code text)
if(code EQUAL 0)
  message(FATAL_ERROR "the check passed an upward include")
endif()
foreach(named "forms/controls/up.cpp includes \"editor/bootduet_form.h\"" "dos/sideways.h includes"
    "terminal/files.cpp includes \"dos/files.h\"")
  string(FIND "${text}" "${named}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not named: ${named}\n${text}")
  endif()
endforeach()
foreach(quiet down.cpp through.cpp up_test.cpp process.cpp)
  string(FIND "${text}" "${quiet}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "refused an allowed include in ${quiet}\n${text}")
  endif()
endforeach()

file(REMOVE "${WORK}/forms/controls/up.cpp" "${WORK}/dos/sideways.h" "${WORK}/terminal/files.cpp")
run_check(code text)
if(NOT code EQUAL 0 OR NOT EXISTS "${WORK}/stamp")
  message(FATAL_ERROR "the allowed includes failed the check\n${text}")
endif()
file(REMOVE_RECURSE "${WORK}")
