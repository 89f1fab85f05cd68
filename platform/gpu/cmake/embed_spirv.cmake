# Writes a header with each SPIR-V file as a constexpr array of words.
# Inputs: OUT (header path), NS (namespace), SPVS (list of .spv files).
set(_text "#pragma once\n// Generated from GLSL by glslc; do not edit.\n#include <cstdint>\n\nnamespace ${NS} {\n")
string(REPLACE "|" ";" SPVS "${SPVS}")
foreach(_spv IN LISTS SPVS)
  get_filename_component(_name "${_spv}" NAME)
  string(REPLACE ".spv" "" _name "${_name}")
  string(REPLACE "." "_" _name "${_name}")
  string(REPLACE "-" "_" _name "${_name}")
  file(READ "${_spv}" _hex HEX)
  # Little-endian bytes to 32-bit words.
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," _words "${_hex}")
  string(APPEND _text "inline constexpr std::uint32_t ${_name}[] = {${_words}};\n")
endforeach()
string(APPEND _text "}  // namespace ${NS}\n")
file(WRITE "${OUT}" "${_text}")
