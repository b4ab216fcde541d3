# SPDX-License-Identifier: MIT
# The product's facts, each written once. Everything that names the vendor,
# the product, its version or its web address takes it from here: the module
# (through the generated header grit_product.h), the LV2 description, the
# factory presets' folder, the bundle's Info.plist, the packages and the
# release checks (tools/ read them with `cmake -P cmake/GritProduct.cmake`).
#
# The version is the project's own (the project() line in CMakeLists.txt);
# run as a script (-P) this file reads it from there, so a script never
# carries a copy.

if(NOT PROJECT_VERSION)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt grit_project_line
    REGEX "^project\\(tb_demo_grit VERSION [0-9.]+")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+" PROJECT_VERSION "${grit_project_line}")
endif()

set(GRIT_VERSION "${PROJECT_VERSION}")
set(GRIT_VENDOR "Kestwick")
set(GRIT_VENDOR_URL "https://www.kestwick.com")
set(GRIT_VENDOR_EMAIL "info@kestwick.com")
# The processor class's name: what a host lists, and the preset folder's name.
set(GRIT_PRODUCT_NAME "Tamberlyne bitcrusher example")
# The module's file and bundle name.
set(GRIT_MODULE_NAME "tb_demo_grit")
# The controller class's name (VST 3): the processor's with this suffix.
set(GRIT_CONTROLLER_NAME "${GRIT_PRODUCT_NAME} Controller")
# What kind of effect hosts list it as, a word both formats' vocabularies
# share: VST 3's sub-category Fx|Distortion, LV2's class lv2:DistortionPlugin.
set(GRIT_CATEGORY "Distortion")
# The audio buses' (ports') names, the same in every format.
set(GRIT_INPUT_NAME "Input")
set(GRIT_OUTPUT_NAME "Output")
# The VST 3 version the module's interface declarations follow
# (vst3/vst3_abi.h) and its classes report.
set(GRIT_VST3_SDK_VERSION "VST 3.7.9")
# Reverse-DNS root for bundle identifiers (macOS) and the LV2 plug-in's URI.
set(GRIT_BUNDLE_ID_ROOT "com.kestwick")
set(GRIT_LV2_URI "${GRIT_VENDOR_URL}/plugins/${GRIT_MODULE_NAME}")
# The CLAP plug-in's id, reverse-domain from the vendor's web address. Saved
# projects name the plug-in by it: never change it.
set(GRIT_CLAP_ID "${GRIT_BUNDLE_ID_ROOT}.${GRIT_MODULE_NAME}")
# The VST 3 class identifiers, as moduleinfo.json writes them: 32 hex digits,
# the four 32-bit words in order. Saved projects name the processor by its
# identifier: never change one.
set(GRIT_PROCESSOR_CID "2F4DDF20E28446B7807A61A2A9530316")
set(GRIT_CONTROLLER_CID "171DC1CFA853455796B6ABE2D539E9F9")
# The same as four C literals, "0x2F4DDF20, 0xE28446B7, ...", for GRIT_TUID.
foreach(class PROCESSOR CONTROLLER)
  set(words "")
  foreach(at 0 8 16 24)
    string(SUBSTRING "${GRIT_${class}_CID}" ${at} 8 word)
    list(APPEND words "0x${word}")
  endforeach()
  list(JOIN words ", " GRIT_${class}_CID_WORDS)
endforeach()

# `cmake -P cmake/GritProduct.cmake` prints the facts as shell assignments,
# for the scripts under tools/: eval "$(cmake -P cmake/GritProduct.cmake)".
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(fact VERSION VENDOR VENDOR_URL VENDOR_EMAIL PRODUCT_NAME MODULE_NAME BUNDLE_ID_ROOT LV2_URI CLAP_ID PROCESSOR_CID CONTROLLER_CID)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "grit_${fact}='${GRIT_${fact}}'")
  endforeach()
  return()
endif()

# grit_product.h: the same facts for C and C++, as string literals.
configure_file(${CMAKE_CURRENT_LIST_DIR}/grit_product.h.in
  ${CMAKE_BINARY_DIR}/generated/grit_product.h @ONLY)
add_library(grit_product INTERFACE)
target_include_directories(grit_product INTERFACE ${CMAKE_BINARY_DIR}/generated)
