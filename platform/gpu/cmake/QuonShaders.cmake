# quon_embed_shaders(<target> NAMESPACE <ns> SHADERS <file.vert|.frag|.comp>...)
# Compiles GLSL 4.50 shaders to SPIR-V with glslc at build time and embeds
# the words in a generated header <target>_shaders.hpp:
#   namespace <ns> { inline constexpr std::uint32_t <stem>_<stage>[] = {...}; }
# e.g. "triangle.vert" becomes `triangle_vert`.
find_program(QUON_GLSLC glslc REQUIRED)

function(quon_embed_shaders target)
  cmake_parse_arguments(A "" "NAMESPACE" "SHADERS" ${ARGN})
  set(_out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders")
  set(_header "${_out_dir}/${target}_shaders.hpp")
  set(_spvs)
  foreach(_src IN LISTS A_SHADERS)
    get_filename_component(_abs "${_src}" ABSOLUTE)
    get_filename_component(_name "${_src}" NAME)
    set(_spv "${_out_dir}/${_name}.spv")
    add_custom_command(
      OUTPUT "${_spv}"
      COMMAND ${QUON_GLSLC} --target-env=vulkan1.3 -Werror -MD -MF "${_spv}.d" -o "${_spv}" "${_abs}"
      DEPENDS "${_abs}"
      DEPFILE "${_spv}.d"
      COMMENT "glslc ${_name}"
      VERBATIM)
    list(APPEND _spvs "${_spv}")
  endforeach()
  # "|" separates the files: a ";" would split the argument.
  string(REPLACE ";" "|" _spv_arg "${_spvs}")
  add_custom_command(
    OUTPUT "${_header}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${_header} -DNS=${A_NAMESPACE} "-DSPVS=${_spv_arg}"
            -P "${QUON_SHADERS_SCRIPT}"
    DEPENDS ${_spvs} "${QUON_SHADERS_SCRIPT}"
    COMMENT "embedding shaders for ${target}"
    VERBATIM)
  add_custom_target(${target}_shader_header DEPENDS "${_header}")
  add_dependencies(${target} ${target}_shader_header)
  target_include_directories(${target} PRIVATE "${_out_dir}")
endfunction()
