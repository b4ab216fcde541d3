# SPDX-License-Identifier: MIT
# What `cmake --build BUILD --target uninstall` runs: takes back what
# `cmake --install BUILD` put in place, as the install manifests list it.
#
#   cmake -DGRIT_BUILD_DIR=BUILD -P cmake/GritUninstall.cmake
#   cmake -DGRIT_MANIFESTS="BUILD/install_manifest_vst3.txt" -P cmake/GritUninstall.cmake
#
# Without GRIT_MANIFESTS it reads every manifest of the build folder:
# install_manifest.txt, and install_manifest_COMPONENT.txt of each
# `cmake --install --component`. It removes each file listed, and then the
# folders those removals emptied, going up from each file only while the
# folder is one the plug-in owns by name: the bundles (tb_demo_grit.vst3,
# tb_demo_grit.lv2) and the vendor's preset folder (Kestwick/ under a preset
# root) with everything below them. A folder that still holds anything (a
# preset of the user's own) stays, and so does every folder above those
# (~/.vst3, ~/.vst3/presets, PREFIX/lib/vst3): others' plug-ins live there.
# A file already gone is reported and skipped, so running it twice is safe.
#
# GRIT_OWNED_FOLDERS, the names of the owned folders, comes from the build
# (GritInstall.cmake); the default is this plug-in's.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED GRIT_OWNED_FOLDERS)
  set(GRIT_OWNED_FOLDERS tb_demo_grit.vst3 tb_demo_grit.lv2 Kestwick)
endif()

if(NOT DEFINED GRIT_MANIFESTS)
  if(NOT DEFINED GRIT_BUILD_DIR)
    message(FATAL_ERROR "uninstall: give -DGRIT_BUILD_DIR=BUILD or -DGRIT_MANIFESTS=FILE;...")
  endif()
  file(GLOB GRIT_MANIFESTS "${GRIT_BUILD_DIR}/install_manifest.txt"
    "${GRIT_BUILD_DIR}/install_manifest_*.txt")
  if(NOT GRIT_MANIFESTS)
    message(FATAL_ERROR "uninstall: no install_manifest.txt in ${GRIT_BUILD_DIR}: nothing was "
      "installed from this build folder (cmake --install writes one)")
  endif()
endif()

set(files "")
foreach(manifest IN LISTS GRIT_MANIFESTS)
  if(NOT EXISTS "${manifest}")
    message(FATAL_ERROR "uninstall: ${manifest}: no such file")
  endif()
  file(STRINGS "${manifest}" listed)
  list(APPEND files ${listed})
endforeach()
list(REMOVE_DUPLICATES files)

# The part of `path` that names an owned folder and what lies below it: the
# path up to and including the topmost component in GRIT_OWNED_FOLDERS, or
# nothing when no component is owned.
function(grit_owned_top path out)
  set(top "")
  set(walk "${path}")
  while(TRUE)
    get_filename_component(name "${walk}" NAME)
    get_filename_component(parent "${walk}" DIRECTORY)
    if(name IN_LIST GRIT_OWNED_FOLDERS)
      set(top "${walk}")
    endif()
    if(parent STREQUAL walk OR parent STREQUAL "")
      break()
    endif()
    set(walk "${parent}")
  endwhile()
  set(${out} "${top}" PARENT_SCOPE)
endfunction()

set(removed 0)
set(gone 0)
set(folders "")
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    if(IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
      message(WARNING "uninstall: ${file} is a folder now, not the file installed: left alone")
      continue()
    endif()
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "uninstall: ${file}: could not be removed (permissions?)")
    endif()
    math(EXPR removed "${removed} + 1")
  else()
    math(EXPR gone "${gone} + 1")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)

# The folders the removals emptied: from each file's folder up to the owned
# top, each only when nothing is left in it (hidden files count). Whatever
# the order, a folder emptied only by a later walk is taken by that walk.
set(emptied 0)
foreach(folder IN LISTS folders)
  grit_owned_top("${folder}" top)
  if(top STREQUAL "")
    continue()
  endif()
  set(walk "${folder}")
  while(IS_DIRECTORY "${walk}" AND NOT IS_SYMLINK "${walk}")
    file(GLOB left LIST_DIRECTORIES true "${walk}/*" "${walk}/.*")
    list(FILTER left EXCLUDE REGEX "/\\.\\.?$")
    if(left)
      break()
    endif()
    file(REMOVE_RECURSE "${walk}")  # empty: removes the folder alone
    math(EXPR emptied "${emptied} + 1")
    if(walk STREQUAL top)
      break()
    endif()
    get_filename_component(walk "${walk}" DIRECTORY)
  endwhile()
endforeach()

message(STATUS "uninstall: ${removed} files removed, ${emptied} emptied folders removed")
if(gone GREATER 0)
  message(STATUS "uninstall: ${gone} listed files were not there (removed before)")
endif()
