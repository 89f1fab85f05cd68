# markdown (vorla_framework_markdown, widgets::markdown): the CommonMark pull
# parser with source ranges, and composer markdown read into runs and spans.
# Pure code with no ECS. The HTML5 character references are generated at
# build time from the Python standard library's table.
find_package(ICU REQUIRED COMPONENTS uc)
set(_markdown_gen "${CMAKE_CURRENT_BINARY_DIR}/markdown_generated")
add_custom_command(
  OUTPUT "${_markdown_gen}/markdown_entities.inc"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_markdown_gen}"
  COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/markdown-entities/generate.py"
          "${_markdown_gen}/markdown_entities.inc"
  DEPENDS "${PROJECT_SOURCE_DIR}/tools/markdown-entities/generate.py"
  COMMENT "markdown: HTML5 character reference table"
  VERBATIM)
quon_library(vorla_framework_markdown
  SOURCES
    src/widgets/markdown/blocks.cpp
    src/widgets/markdown/inlines.cpp
    src/widgets/markdown/scan.cpp
    src/widgets/markdown/parser.cpp
    src/widgets/markdown/runs.cpp
    src/widgets/markdown/spans.cpp
    "${_markdown_gen}/markdown_entities.inc"
  PRIVATE_DEPS ICU::uc quon_base)
target_include_directories(vorla_framework_markdown PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src" "${_markdown_gen}")

# The CommonMark reference examples are npm test data (tools/markdown-test-data,
# installed by scripts/setup); the test finds the example file in the
# installed package.
quon_tests(vorla_framework_markdown_tests
  SOURCES
    tests/widgets/markdown/html_render.cpp
    tests/widgets/markdown/range_check.cpp
    tests/widgets/markdown/commonmark_test.cpp
    tests/widgets/markdown/parser_test.cpp
    tests/widgets/markdown/runs_test.cpp
    tests/widgets/markdown/spans_test.cpp
  DEPS vorla_framework_markdown)
target_compile_definitions(vorla_framework_markdown_tests PRIVATE
  VORLA_MARKDOWN_TEST_DATA="${PROJECT_SOURCE_DIR}/tools/markdown-test-data/node_modules")

# Any text through the parser and the runs, every range guarantee checked.
quon_fuzz_target(vorla_markdown_runs_fuzz
  SOURCES fuzz/markdown/runs_fuzz_main.cpp tests/widgets/markdown/range_check.cpp
  DEPS vorla_framework_markdown
  INCLUDES "${CMAKE_CURRENT_SOURCE_DIR}/tests/widgets/markdown")
