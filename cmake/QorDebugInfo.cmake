# QOR_DEBUG_INFO: how much debug information a Debug or RelWithDebInfo build
# carries. "lines" keeps only the line tables: backtraces and sanitizer
# reports still name file and line, a debugger sees no variables, and the
# build takes about a quarter less time, which CI on a small machine needs.
set(QOR_DEBUG_INFO full CACHE STRING "Debug information of a build that has it: full or lines")
set_property(CACHE QOR_DEBUG_INFO PROPERTY STRINGS full lines)
if(NOT QOR_DEBUG_INFO MATCHES "^(full|lines)$")
  message(FATAL_ERROR "QOR_DEBUG_INFO is full or lines, not ${QOR_DEBUG_INFO}")
endif()
if(QOR_DEBUG_INFO STREQUAL "lines" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()
