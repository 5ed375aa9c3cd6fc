# Run as a test (cmake -DTESTS=<tests folder> -P check_sources_listed.cmake):
# fails when a source file of a test folder is missing from that folder's
# sources.cmake, where it would silently not be built.
cmake_minimum_required(VERSION 3.20)
foreach(pair IN ITEMS unit:QOR_UNIT_SOURCES behaviour:QOR_BEHAVIOUR_SOURCES
                      behaviour:QOR_BEHAVIOUR_SOURCES_EMULATED cli:QOR_CLI_SOURCES
                      support:QOR_TEST_SUPPORT_LINUX support:QOR_TEST_SUPPORT_WINDOWS
                      windows_behaviour:QOR_WINDOWS_BEHAVIOUR_SOURCES
                      windows_behaviour:QOR_WINDOWS_BEHAVIOUR_EMULATED
                      windows_behaviour:QOR_WINDOWS_BEHAVIOUR_WIN32)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 folder)
  list(GET pair 1 variable)
  include(${TESTS}/${folder}/sources.cmake)
  list(APPEND listed_${folder} ${${variable}})
  list(APPEND folders ${folder})
endforeach()
list(REMOVE_DUPLICATES folders)
set(missing "")
foreach(folder IN LISTS folders)
  file(GLOB present RELATIVE ${TESTS}/${folder} ${TESTS}/${folder}/*.cpp)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST listed_${folder})
      string(APPEND missing " ${folder}/${file}")
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "test sources in no list of their folder's sources.cmake:${missing}")
endif()
