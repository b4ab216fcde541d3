# SPDX-License-Identifier: MIT
# What `cmake --install` does with a plug-in folder (a bundle, the factory
# presets), for every format the tree builds.
#
#   cmake --install build/release                    the folders of the user who
#                                                    runs it (HOME read then)
#   cmake --install build/release --prefix /usr      the system folders under the
#                                                    prefix (as does a configured
#                                                    CMAKE_INSTALL_PREFIX)
#   GRIT_VST3_INSTALL_DIR, GRIT_PRESET_INSTALL_DIR   one folder, given outright
#
# The user folders are the ones hosts scan for one user (~/.vst3 on Linux);
# under a prefix the layout is the system one (PREFIX/lib/vst3 and
# PREFIX/share/vst3/presets on Linux, so /usr and /usr/local are what hosts
# scan). DESTDIR works as usual, and every file is listed in
# install_manifest.txt. A cross build refuses to install: the folders it would
# pick are this machine's, not the target's.
#
# `cmake --build BUILD --target uninstall` takes it back (GritUninstall.cmake):
# the files the manifests list and the plug-in's folders they leave empty,
# nothing else, so presets a user saved beside the factory ones stay.
#
# The default prefix is empty, which is how the install step tells "no prefix
# given" from a prefix given on purpose.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "" CACHE PATH
    "Empty: install into the user's plug-in folders; else the system layout under it" FORCE)
endif()

if(CMAKE_CROSSCOMPILING)
  install(CODE "message(FATAL_ERROR \"This is a cross build for ${CMAKE_SYSTEM_NAME} \
${CMAKE_SYSTEM_PROCESSOR}: cmake --install would put it into folders of this machine. \
Install it on the target from an archive or package of tools/release.sh (dist/): \
the .zip or .tar.gz of the platform, the Windows installer \
(${GRIT_MODULE_NAME}-${GRIT_VERSION}-windows-x64-setup.exe) or the .deb.\")" ALL_COMPONENTS)
endif()

if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DGRIT_BUILD_DIR=${CMAKE_BINARY_DIR}
      "-DGRIT_OWNED_FOLDERS=${GRIT_MODULE_NAME}.vst3;${GRIT_MODULE_NAME}.lv2;${GRIT_VENDOR}"
      -P ${CMAKE_CURRENT_LIST_DIR}/GritUninstall.cmake
    COMMENT "Removing what cmake --install put in place (install_manifest*.txt)"
    VERBATIM)
endif()

# Where each kind of folder goes for one user (an environment variable of the
# install step and a path below it) and under a prefix, per platform.
if(WIN32)
  set(_grit_user_vst3 LOCALAPPDATA Programs/Common/VST3)
  set(_grit_user_presets USERPROFILE "Documents/VST3 Presets")
  set(_grit_system_vst3 VST3)
  set(_grit_system_presets "VST3 Presets")
  set(_grit_user_clap LOCALAPPDATA Programs/Common/CLAP)
  set(_grit_system_clap CLAP)
elseif(APPLE)
  set(_grit_user_vst3 HOME Library/Audio/Plug-Ins/VST3)
  set(_grit_user_presets HOME Library/Audio/Presets)
  set(_grit_system_vst3 Library/Audio/Plug-Ins/VST3)
  set(_grit_system_presets Library/Audio/Presets)
  set(_grit_user_clap HOME Library/Audio/Plug-Ins/CLAP)
  set(_grit_system_clap Library/Audio/Plug-Ins/CLAP)
else()
  set(_grit_user_vst3 HOME .vst3)
  set(_grit_user_presets HOME .vst3/presets)
  set(_grit_user_lv2 HOME .lv2)
  set(_grit_system_vst3 lib/vst3)
  set(_grit_system_presets share/vst3/presets)
  set(_grit_system_lv2 lib/lv2)
  set(_grit_user_clap HOME .clap)
  set(_grit_system_clap lib/clap)
endif()

set(GRIT_VST3_INSTALL_DIR "" CACHE PATH
  "Folder the bundle is installed into; empty: the user's or the prefix's VST 3 folder")
set(GRIT_PRESET_INSTALL_DIR "" CACHE PATH
  "Preset root the factory presets are installed under; empty: the user's or the prefix's")
set(GRIT_LV2_INSTALL_DIR "" CACHE PATH
  "Folder the LV2 bundle is installed into; empty: the user's or the prefix's LV2 folder")
set(GRIT_CLAP_INSTALL_DIR "" CACHE PATH
  "Folder the CLAP plug-in is installed into; empty: the user's or the prefix's CLAP folder")

# grit_install_folder(<kind> <component>
#                     DIRECTORY <folder> | FILES <file>... | MATCHING <glob>
#                     [SUBDIR <path>])
#
# Installs a folder (under its own name), the given files, or the files a
# glob finds when installing (those a build step wrote) into the folder
# of <kind> (vst3, presets, lv2, clap), in <path> below it if given, as part of
# <component>: `cmake --install --component` picks one, as the packages do.
function(grit_install_folder kind component)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SUBDIR;DIRECTORY;MATCHING" "FILES")
  if(NOT DEFINED _grit_system_${kind})
    message(FATAL_ERROR "grit_install_folder: no ${kind} folder on ${CMAKE_SYSTEM_NAME}")
  endif()
  string(TOUPPER "${kind}" upper)
  if(kind STREQUAL "presets")
    set(upper PRESET)
  endif()
  set(given "${GRIT_${upper}_INSTALL_DIR}")
  list(GET _grit_user_${kind} 0 user_env)
  list(GET _grit_user_${kind} 1 user_path)
  set(system "${_grit_system_${kind}}")
  set(subdir "")
  if(arg_SUBDIR)
    set(subdir "/${arg_SUBDIR}")
  endif()
  set(found "")
  if(arg_DIRECTORY)
    set(what "TYPE DIRECTORY FILES \"${arg_DIRECTORY}\"")
  elseif(arg_MATCHING)
    set(found "file(GLOB _grit_found LIST_DIRECTORIES false \"${arg_MATCHING}\")")
    set(what "TYPE FILE FILES \${_grit_found}")
  else()
    set(what "TYPE FILE FILES")
    foreach(file IN LISTS arg_FILES)
      string(APPEND what " \"${file}\"")
    endforeach()
  endif()
  # Run by the install step, so that the home folder and --prefix are the
  # install's, not the configure's.
  install(CODE "
    if(NOT \"${given}\" STREQUAL \"\")
      set(_grit_dest \"${given}\")
    elseif(CMAKE_INSTALL_PREFIX STREQUAL \"\")
      if(\"\$ENV{${user_env}}\" STREQUAL \"\")
        message(FATAL_ERROR \"${user_env} is empty: no user folder to install into; give --prefix\")
      endif()
      file(TO_CMAKE_PATH \"\$ENV{${user_env}}\" _grit_dest)
      string(APPEND _grit_dest \"/${user_path}\")
    else()
      set(_grit_dest \"\${CMAKE_INSTALL_PREFIX}/${system}\")
    endif()
    ${found}
    file(INSTALL DESTINATION \"\${_grit_dest}${subdir}\" ${what} USE_SOURCE_PERMISSIONS)
  " COMPONENT ${component})
endfunction()
