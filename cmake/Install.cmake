# Installation: headers, the three libraries, the format modules and the
# colour-management library (all in lib/, where the platform layer looks for
# modules: the folder that holds liblmvplat), the command line, a pkg-config
# file and a CMake package config with imported targets lmvexport::lmv4exp,
# lmvexport::lmvlib32 and lmvexport::lmvplat.

include(CMakePackageConfigHelpers)

set(LMV_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/lmvexport")

install(FILES
    "${PROJECT_SOURCE_DIR}/include/lmvdefs.h"
    "${PROJECT_SOURCE_DIR}/include/lmvlib32.h"
    "${PROJECT_SOURCE_DIR}/include/lmv4exp.h"
    "${PROJECT_SOURCE_DIR}/include/lmv4module.h"
    "${PROJECT_SOURCE_DIR}/include/lmv4bind.h"
    "${PROJECT_SOURCE_DIR}/include/qxapi32.h"
    "${PROJECT_SOURCE_DIR}/platform/lmvplat.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# The libraries, exported for find_package. Only those already in the tree
# are listed, so the project configures while parts are still missing.
set(_lmv_install_libs "")
foreach(lib IN ITEMS lmvplat lmvlib32 lmv4exp)
  if(TARGET ${lib})
    list(APPEND _lmv_install_libs ${lib})
  endif()
endforeach()
if(_lmv_install_libs)
  install(TARGETS ${_lmv_install_libs} EXPORT lmvexportTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  install(EXPORT lmvexportTargets NAMESPACE lmvexport::
    FILE lmvexportTargets.cmake DESTINATION "${LMV_INSTALL_CMAKEDIR}")
endif()

# Modules loaded at run time by file name: beside the driver library.
get_property(_lmv_modules GLOBAL PROPERTY LMV_INSTALLED_MODULES)
set(_lmv_install_modules "")
foreach(mod IN LISTS _lmv_modules)
  if(TARGET ${mod})
    list(APPEND _lmv_install_modules ${mod})
  endif()
endforeach()
if(_lmv_install_modules)
  install(TARGETS ${_lmv_install_modules} LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
endif()

# pkg-config: cc prog.c $(pkg-config --cflags --libs lmvexport)
# Written at install time, so the file names the prefix that
# `cmake --install --prefix` was given.
set(_lmv_pc "${CMAKE_BINARY_DIR}/generated/lmvexport.pc")
install(CODE "
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(LMV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(LMV_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(LMV_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/lmvexport.pc.in\" \"${_lmv_pc}\" @ONLY)")
install(FILES "${_lmv_pc}" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# find_package(lmvexport)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/lmvexportConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/generated/lmvexportConfig.cmake"
  INSTALL_DESTINATION "${LMV_INSTALL_CMAKEDIR}"
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/generated/lmvexportConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/generated/lmvexportConfig.cmake"
              "${CMAKE_BINARY_DIR}/generated/lmvexportConfigVersion.cmake"
  DESTINATION "${LMV_INSTALL_CMAKEDIR}")
