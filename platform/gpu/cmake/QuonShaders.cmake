# quon_embed_shaders(<target> NAMESPACE <ns> SHADERS <file.vert|.frag|.comp>...)
# Compiles GLSL 4.50 shaders to SPIR-V with glslc at build time and embeds
# the words in a generated header <target>_shaders.hpp:
#   namespace <ns> { inline constexpr std::uint32_t <stem>_<stage>[] = {...}; }
# e.g. "triangle.vert" becomes `triangle_vert`.
#
# VARIANTS compiles one file several times with preprocessor defines, for
# GLSL texts that hold several entry points behind #ifdef (GLSL has one
# `main`). Each item is "<name>:<file>:<stage>[:<DEFINE>[,<DEFINE>...]]"
# with stage vert, frag or comp, and becomes the array `<name>`:
#   VARIANTS "surface_vertex:surface.glsl:vert:VERTEX_SURFACE"
#
# TEXTS embeds GLSL files as text for shaders assembled at run time:
# "surface.glsl" becomes `surface_glsl_text` (a std::string_view).
find_program(QUON_GLSLC glslc REQUIRED)

function(quon_embed_shaders target)
  cmake_parse_arguments(A "" "NAMESPACE" "SHADERS;VARIANTS;TEXTS" ${ARGN})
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
  foreach(_variant IN LISTS A_VARIANTS)
    string(REPLACE ":" ";" _parts "${_variant}")
    list(LENGTH _parts _count)
    if(_count LESS 3)
      message(FATAL_ERROR "quon_embed_shaders: variant '${_variant}' needs <name>:<file>:<stage>")
    endif()
    list(GET _parts 0 _name)
    list(GET _parts 1 _src)
    list(GET _parts 2 _stage)
    set(_defines)
    if(_count GREATER 3)
      list(GET _parts 3 _define_list)
      string(REPLACE "," ";" _define_list "${_define_list}")
      foreach(_define IN LISTS _define_list)
        list(APPEND _defines "-D${_define}")
      endforeach()
    endif()
    get_filename_component(_abs "${_src}" ABSOLUTE)
    set(_spv "${_out_dir}/${_name}.spv")
    add_custom_command(
      OUTPUT "${_spv}"
      COMMAND ${QUON_GLSLC} --target-env=vulkan1.3 -Werror -fshader-stage=${_stage} ${_defines}
              -MD -MF "${_spv}.d" -o "${_spv}" "${_abs}"
      DEPENDS "${_abs}"
      DEPFILE "${_spv}.d"
      COMMENT "glslc ${_name}"
      VERBATIM)
    list(APPEND _spvs "${_spv}")
  endforeach()
  set(_texts)
  foreach(_src IN LISTS A_TEXTS)
    get_filename_component(_abs "${_src}" ABSOLUTE)
    list(APPEND _texts "${_abs}")
  endforeach()
  # "|" separates the files: a ";" would split the argument.
  string(REPLACE ";" "|" _spv_arg "${_spvs}")
  string(REPLACE ";" "|" _text_arg "${_texts}")
  add_custom_command(
    OUTPUT "${_header}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${_header} -DNS=${A_NAMESPACE} "-DSPVS=${_spv_arg}" "-DTEXTS=${_text_arg}"
            -P "${QUON_SHADERS_SCRIPT}"
    DEPENDS ${_spvs} ${_texts} "${QUON_SHADERS_SCRIPT}"
    COMMENT "embedding shaders for ${target}"
    VERBATIM)
  add_custom_target(${target}_shader_header DEPENDS "${_header}")
  add_dependencies(${target} ${target}_shader_header)
  target_include_directories(${target} PRIVATE "${_out_dir}")
endfunction()
