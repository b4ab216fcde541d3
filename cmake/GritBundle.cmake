# SPDX-License-Identifier: MIT
# The one recipe for a VST 3 module file in its bundle, used by the shipped
# module and by every module the tests build (the unit probe, the modules with
# a fault put in, the RealtimeSanitizer builds).
#
#   grit_add_vst3_bundle(<target>
#     SOURCES <file>...          the unit(s) of the module
#     [NAME <name>]              the bundle and module file name; default <target>
#     [BUNDLE_DIR <dir>]         where <name>.vst3 goes; default this binary folder
#     [UNRESTRICTED_EXPORTS])    no export list: every GRIT_EXPORT name is
#                                exported (for probes that show their insides)
#
# It gives the module the flags the module rules need (grit_module_rules
# below, and -z defs), the platform's export list, the file name and folder the
# VST 3 bundle format prescribes, and an empty Contents/Resources beside it.
# After the call, GRIT_VST3_PLATFORM_DIR names the platform folder and
# <target>_BUNDLE the bundle folder, in the caller's scope.
#
# macOS universal binary: when GRIT_MACOS_SLICES (set by the macOS toolchain
# file) lists more than one target triple, the first is the toolchain's own
# and <target> builds that slice; each further triple gets a module target
# <target>.<arch> of its own with the same sources, flags and libraries, and
# the linked slices are joined by lipo into the bundle's Contents/MacOS file.
# The slices are linked once and never touched again: lipo copies each one
# whole (the arm64 slice's code signature, written by the linker, stays
# valid). $<TARGET_FILE:<target>> is then the first slice, not the bundle's
# file.

set(GRIT_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. CACHE INTERNAL "")
cmake_path(NORMAL_PATH GRIT_SOURCE_DIR)
include(${CMAKE_CURRENT_LIST_DIR}/GritFlags.cmake)

# The platform folder under Contents/ and the module file's suffix, named here
# once for every platform the tree builds. The host library gets the same
# names as compile definitions (GRIT_VST3_PLATFORM_DEFINITIONS, on grit_abi),
# so host/host.h never spells them again.
set(GRIT_VST3_MACOS_PLATFORM_DIR MacOS)
if(WIN32 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|arm64|aarch64)$")
  set(GRIT_VST3_PLATFORM_DIR arm64-win)  # where native ARM64 hosts look
  set(GRIT_VST3_MODULE_SUFFIX ".vst3")
elseif(WIN32)
  set(GRIT_VST3_PLATFORM_DIR x86_64-win)
  set(GRIT_VST3_MODULE_SUFFIX ".vst3")  # the DLL carries the bundle's name
elseif(APPLE)
  set(GRIT_VST3_PLATFORM_DIR ${GRIT_VST3_MACOS_PLATFORM_DIR})
  set(GRIT_VST3_MODULE_SUFFIX "")
  # A dylib rather than CMake's default MH_BUNDLE for a module, so that the
  # file records where it sits in the bundle (its install name). CMake reads
  # this per directory, so it is set here, at the scope that includes the file.
  set(CMAKE_SHARED_MODULE_CREATE_C_FLAGS "-dynamiclib -Wl,-headerpad_max_install_names")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(GRIT_VST3_PLATFORM_DIR aarch64-linux)
  set(GRIT_VST3_MODULE_SUFFIX ".so")
else()
  set(GRIT_VST3_PLATFORM_DIR x86_64-linux)
  set(GRIT_VST3_MODULE_SUFFIX ".so")
endif()
set(GRIT_VST3_PLATFORM_DEFINITIONS
  GRIT_VST3_PLATFORM_DIR="${GRIT_VST3_PLATFORM_DIR}"
  GRIT_VST3_MODULE_SUFFIX="${GRIT_VST3_MODULE_SUFFIX}"
  GRIT_VST3_MACOS_PLATFORM_DIR="${GRIT_VST3_MACOS_PLATFORM_DIR}")

# grit_abi: what compiles against the binding's headers (the module unit,
# the host library, the tests): the tree's root for includes (vst3/, core/,
# dsp/, crmath/ are header folders), the product's facts (grit_product.h)
# and the folder names above. Defined here, once, so that the builds that
# include this file on their own (rtsan/, fuzz/) have it too.
if(NOT TARGET grit_product)
  include(${CMAKE_CURRENT_LIST_DIR}/GritProduct.cmake)
endif()
if(NOT TARGET grit_abi)
  add_library(grit_abi INTERFACE)
  target_include_directories(grit_abi INTERFACE ${GRIT_SOURCE_DIR})
  target_link_libraries(grit_abi INTERFACE grit_product)
  target_compile_definitions(grit_abi INTERFACE ${GRIT_VST3_PLATFORM_DEFINITIONS})
endif()

# grit_windows_imports: how a module links on a Windows target without a
# MinGW-w64 runtime (Windows on ARM64, cmake/toolchains/windows-arm64.cmake):
# import libraries made here by llvm-dlltool from the toolchain's .def files
# (GRIT_WINDOWS_IMPORT_DEFS, for the machine GRIT_WINDOWS_IMPORT_MACHINE),
# no start-up objects, no libgcc, DllMain as the
# entry point. Made when the build is configured, and again when a .def
# file changes.
if(GRIT_WINDOWS_IMPORT_DEFS AND NOT TARGET grit_windows_imports)
  add_library(grit_windows_imports INTERFACE)
  set(_grit_imports ${CMAKE_BINARY_DIR}/windows-imports)
  file(MAKE_DIRECTORY ${_grit_imports})
  foreach(_grit_def IN LISTS GRIT_WINDOWS_IMPORT_DEFS)
    get_filename_component(_grit_dll ${_grit_def} NAME_WE)
    set(_grit_lib ${_grit_imports}/lib${_grit_dll}.a)
    execute_process(
      COMMAND ${GRIT_DLLTOOL} -m ${GRIT_WINDOWS_IMPORT_MACHINE} -d ${_grit_def} -l ${_grit_lib}
      RESULT_VARIABLE _grit_status)
    if(NOT _grit_status EQUAL 0)
      message(FATAL_ERROR "${GRIT_DLLTOOL} could not make ${_grit_lib} from ${_grit_def}")
    endif()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_grit_def})
    target_link_libraries(grit_windows_imports INTERFACE ${_grit_lib})
  endforeach()
  target_link_options(grit_windows_imports INTERFACE
    -nostdlib -Wl,--entry=DllMain -Wl,--no-undefined -Wl,--no-insert-timestamp)
endif()

# _grit_add_macos_slices(<target> <name> <folder>): the further slices of a
# universal macOS module and the lipo step that joins them into <folder>/<name>.
function(_grit_add_macos_slices target name folder)
  if(NOT GRIT_LIPO)
    message(FATAL_ERROR "A universal macOS module needs lipo (Debian: llvm, as llvm-lipo)")
  endif()
  set(slices ${CMAKE_CURRENT_BINARY_DIR}/${target}.slices)
  list(GET GRIT_MACOS_SLICES 0 own)
  string(REGEX MATCH "^[^-]+" own_arch "${own}")
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${slices}/${own_arch})
  set(slice_files ${slices}/${own_arch}/${name})

  list(SUBLIST GRIT_MACOS_SLICES 1 -1 others)
  foreach(triple IN LISTS others)
    string(REGEX MATCH "^[^-]+" arch "${triple}")
    set(slice ${target}.${arch})
    # Everything of the first slice, read when the build is generated, so that
    # what callers add to <target> after this call reaches every slice.
    add_library(${slice} MODULE $<TARGET_PROPERTY:${target},SOURCES>)
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_OPTIONS
                     LINK_LIBRARIES)
      set_property(TARGET ${slice} PROPERTY ${property} $<TARGET_PROPERTY:${target},${property}>)
    endforeach()
    foreach(property PREFIX OUTPUT_NAME SUFFIX CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN
                     LINKER_LANGUAGE LINK_DEPENDS)
      get_target_property(value ${target} ${property})
      if(NOT value STREQUAL "value-NOTFOUND")  # PREFIX and SUFFIX are set, and empty
        set_property(TARGET ${slice} PROPERTY ${property} "${value}")
      endif()
    endforeach()
    # The last --target wins over the toolchain's own; CMake's -arch follows
    # OSX_ARCHITECTURES.
    target_compile_options(${slice} PRIVATE --target=${triple})
    target_link_options(${slice} PRIVATE --target=${triple})
    set_target_properties(${slice} PROPERTIES
      OSX_ARCHITECTURES ${arch}
      LIBRARY_OUTPUT_DIRECTORY ${slices}/${arch})
    # <target> links last and relinks whenever a further slice changed, so
    # that its post-build step below always joins fresh slices.
    add_dependencies(${target} ${slice})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${slices}/${arch}/${name})
    list(APPEND slice_files ${slices}/${arch}/${name})
  endforeach()

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${GRIT_LIPO} -create ${slice_files} -output ${folder}/${name}
    COMMENT "Joining the slices of ${name} into one universal file with lipo"
    VERBATIM)
endfunction()

# grit_module_rules(<target>): what every plug-in module of the tree is built
# with, whatever its format: no exceptions, no RTTI, no thread-safe statics,
# no unwind tables, hidden visibility, and the C link driver so that no C++
# runtime comes in. The format's recipe adds its file name, folder and
# export list.
function(grit_module_rules target)
  target_include_directories(${target} PRIVATE ${GRIT_SOURCE_DIR})
  grit_strict(${target})
  target_compile_options(${target} PRIVATE
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables)
  # Windows on ARM64 unwinds through the .pdata and .xdata tables of every
  # function, as a host's crash handler does to step past a module; clang
  # writes them only when asked, and the flag above alone would drop them.
  if(WIN32 AND GRIT_VST3_PLATFORM_DIR STREQUAL "arm64-win")
    target_compile_options(${target} PRIVATE -funwind-tables)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINKER_LANGUAGE C)
endfunction()

function(grit_add_vst3_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNRESTRICTED_EXPORTS" "NAME;BUNDLE_DIR" "SOURCES")
  if(NOT arg_NAME)
    set(arg_NAME ${target})
  endif()
  if(NOT arg_BUNDLE_DIR)
    set(arg_BUNDLE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(bundle ${arg_BUNDLE_DIR}/${arg_NAME}.vst3)
  set(exports ${GRIT_SOURCE_DIR}/vst3)

  add_library(${target} MODULE ${arg_SOURCES})
  grit_module_rules(${target})
  target_link_libraries(${target} PRIVATE grit_abi)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${arg_NAME}
    SUFFIX "${GRIT_VST3_MODULE_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/${GRIT_VST3_PLATFORM_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${bundle}/Contents/${GRIT_VST3_PLATFORM_DIR})

  if(WIN32)
    if(NOT arg_UNRESTRICTED_EXPORTS)
      target_sources(${target} PRIVATE ${exports}/exports.def)
    endif()
    if(TARGET grit_windows_imports)
      target_link_libraries(${target} PRIVATE grit_windows_imports)
    else()
      target_link_options(${target} PRIVATE -static-libgcc -Wl,--no-undefined)
    endif()
  elseif(APPLE)
    target_link_options(${target} PRIVATE
      -Wl,-install_name,@rpath/${arg_NAME}.vst3/Contents/${GRIT_VST3_MACOS_PLATFORM_DIR}/${arg_NAME}
      -Wl,-dead_strip)
    if(NOT arg_UNRESTRICTED_EXPORTS)
      target_link_options(${target} PRIVATE -Wl,-exported_symbols_list,${exports}/exports.exp)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports}/exports.exp)
    endif()
    list(LENGTH GRIT_MACOS_SLICES slice_count)
    if(slice_count GREATER 1)
      _grit_add_macos_slices(${target} ${arg_NAME} ${bundle}/Contents/${GRIT_VST3_MACOS_PLATFORM_DIR})
    endif()
    # Contents/Info.plist and Contents/PkgInfo describe the bundle to the
    # Finder and to hosts; both are rewritten with the module.
    set(GRIT_BUNDLE_NAME ${arg_NAME})
    set(GRIT_BUNDLE_IDENTIFIER ${GRIT_BUNDLE_ID_ROOT}.${arg_NAME})
    set(info ${CMAKE_CURRENT_BINARY_DIR}/${target}.bundle)
    configure_file(${exports}/Info.plist.in ${info}/Info.plist @ONLY)
    file(CONFIGURE OUTPUT ${info}/PkgInfo CONTENT "BNDL????")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
        ${info}/Info.plist ${info}/PkgInfo ${bundle}/Contents)
  else()
    # -z defs with no library but the C one: the module needs no other (its
    # exp and log are crmath's), and a call into one fails the link here.
    if(NOT GRIT_SANITIZER_RUNTIME_FROM_PROGRAM)  # cmake/Sanitizers.cmake says why
      target_link_options(${target} PRIVATE -Wl,-z,defs)
    endif()
    target_link_options(${target} PRIVATE -Wl,--as-needed)
    if(NOT arg_UNRESTRICTED_EXPORTS)
      target_link_options(${target} PRIVATE -Wl,--version-script=${exports}/exports.map)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports}/exports.map)
    endif()
  endif()

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bundle}/Contents/Resources)
  set(${target}_BUNDLE ${bundle} PARENT_SCOPE)
endfunction()
