# The engine's layers: platform <- script <- expr <- {query, commands, inf,
# uninstall} <- frame. Each layer is one object library, declared in the
# CMakeLists.txt of its folder under src/ with an explicit list of its
# sources, and set up here so that every layer is built the same way.
#
# Headers are included by their path under src/ ("script/text.h"), so src/ is
# every layer's include root; which folder may include which is enforced by
# scripts/check-layering.py, which the layers' builds wait for.

get_filename_component(QOR_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/../src" ABSOLUTE)

# qor_layer(<target> [<lower layer target>...])
# Gives <target> the include root, the warnings, the layering check and its
# dependencies on the layers below it (only those: the build has no cycles),
# and records its sources for builds that compile the engine once more
# (the fuzz targets).
function(qor_layer target)
  target_include_directories(${target} PUBLIC ${QOR_SOURCE_ROOT})
  target_link_libraries(${target} PUBLIC ${ARGN})
  if(TARGET qor_warnings)
    target_link_libraries(${target} PRIVATE qor_warnings)
  endif()
  if(TARGET qor_unloadable)
    target_link_libraries(${target} PRIVATE qor_unloadable)
  endif()
  if(TARGET qor_layering)
    add_dependencies(${target} qor_layering)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${folder}")
    set_property(GLOBAL APPEND PROPERTY QOR_ENGINE_SOURCES "${source}")
  endforeach()
endfunction()
