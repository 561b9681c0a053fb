# Helpers that give every library of the system the same shape: hidden
# visibility, an explicit export list (a version script ending in local: *),
# and the one output folder of the build tree.

set(LMV_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")

# Writes the version script for TARGET that exports exactly the names given.
function(_lmv_export_list target)
  set(script "${LMV_GENERATED_DIR}/${target}.map")
  set(body "{\n  global:\n")
  foreach(name IN LISTS ARGN)
    string(APPEND body "    ${name};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(WRITE "${script}" "${body}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()

# Each shipped library and program that stays loaded for the life of the
# process links the C++ runtime in (see the option in the top
# CMakeLists.txt); the version scripts keep its symbols local to each.
function(lmv_runtime target)
  if(LMV_STATIC_CXX_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# The libraries that are loaded and unloaded per export (format modules,
# qxapi32) carry no C++ runtime of their own: a runtime linked into such a
# library sets up state at every load that its unload does not give back
# (the exception emergency pool, 71 KiB each time). With the static runtime
# they take it from liblmvcxxrt.so, which holds the entries listed in
# cmake/cxxrt.syms under a version of its own (so nothing outside this
# system binds to them) and is never unloaded; -z defs makes a missing
# entry a link error rather than a silent second copy. With the shared
# runtime they link it as any library does.
set(LMV_CXXRT_SYMBOLS_FILE "${CMAKE_CURRENT_LIST_DIR}/cxxrt.syms")
function(lmv_borrowed_runtime target)
  if(LMV_STATIC_CXX_RUNTIME)
    # --no-as-needed: the carrier stands early on the link line, and an
    # archive linked after it (a module's helpers) still binds to it.
    target_link_options(${target} PRIVATE -nodefaultlibs -Wl,--no-as-needed)
    if(NOT LMV_SANITIZE)
      # The sanitizers' entries are found in the program at run time.
      target_link_options(${target} PRIVATE -Wl,-z,defs)
    endif()
    # The unwinder of the static libgcc keeps its entries hidden, so each
    # takes its own copy; it holds no state that a load sets up.
    target_link_libraries(${target} PRIVATE lmvcxxrt c m gcc gcc_eh)
  endif()
endfunction()

# lmv_add_cxxrt(NAME target SOURCES ...): the runtime carrier above.
function(lmv_add_cxxrt)
  cmake_parse_arguments(A "" "NAME" "SOURCES" ${ARGN})
  add_library(${A_NAME} SHARED ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES OUTPUT_NAME ${A_NAME} INSTALL_RPATH "${LMV_LIBRARY_RPATH}")
  file(STRINGS "${LMV_CXXRT_SYMBOLS_FILE}" lines)
  set(body "LMV_CXXRT_1 {\n  global:\n")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" name)
    if(name STREQUAL "" OR name MATCHES "^#")
      continue()
    endif()
    string(APPEND body "    ${name};\n")
    # pulls the entry out of the static runtime's archives
    target_link_options(${A_NAME} PRIVATE "-Wl,--undefined=${name}")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  set(script "${LMV_GENERATED_DIR}/${A_NAME}.map")
  file(WRITE "${script}" "${body}")
  target_link_options(${A_NAME} PRIVATE "-Wl,--version-script=${script}" -Wl,-z,nodelete
    -static-libstdc++ -static-libgcc)
  set_property(TARGET ${A_NAME} APPEND PROPERTY LINK_DEPENDS "${script}" "${LMV_CXXRT_SYMBOLS_FILE}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LMV_CXXRT_SYMBOLS_FILE}")
  set_property(GLOBAL APPEND PROPERTY LMV_INSTALLED_MODULES ${A_NAME})
endfunction()

# lmv_add_shared(NAME target OUTPUT name SOURCES ... EXPORTS ... [LIBS ...])
# A shared library named lib<OUTPUT>.so.
function(lmv_add_shared)
  cmake_parse_arguments(A "" "NAME;OUTPUT" "SOURCES;EXPORTS;LIBS" ${ARGN})
  add_library(${A_NAME} SHARED ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES OUTPUT_NAME ${A_OUTPUT} INSTALL_RPATH "${LMV_LIBRARY_RPATH}")
  target_include_directories(${A_NAME} PUBLIC
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>" "$<INSTALL_INTERFACE:include>")
  if(A_LIBS)
    target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  endif()
  _lmv_export_list(${A_NAME} ${A_EXPORTS})
  lmv_runtime(${A_NAME})
endfunction()

# lmv_add_module(NAME lmv4tif SOURCES ... EXPORTS ... [LIBS ...] [TEST])
# A loadable module with the file name the driver forms (lmv4tif.so), linked
# against the source-image library. TEST marks a module built for the tests
# only, which is not installed.
function(lmv_add_module)
  cmake_parse_arguments(A "TEST" "NAME" "SOURCES;EXPORTS;LIBS" ${ARGN})
  add_library(${A_NAME} MODULE ${A_SOURCES})
  set_target_properties(${A_NAME} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${A_NAME}
    INSTALL_RPATH "${LMV_LIBRARY_RPATH}")
  target_include_directories(${A_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(${A_NAME} PRIVATE lmvlib32 lmvplat ${A_LIBS})
  _lmv_export_list(${A_NAME} ${A_EXPORTS})
  lmv_borrowed_runtime(${A_NAME})
  if(NOT A_TEST)
    set_property(GLOBAL APPEND PROPERTY LMV_INSTALLED_MODULES ${A_NAME})
  endif()
endfunction()
