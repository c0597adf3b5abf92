# The tests of the plug-in's own layers sit in folders that mirror the code: tests/gl/ for gl/,
# tests/fx/fields/ for fx/fields/, and so on. They build into two binaries: unit_tests (no GL,
# files named *Test.cpp) and gl_tests (a shared headless context, files named *GLTest.cpp).
set(layer_test_dirs gl ffgl fx plugin)
set(layer_test_globs)
set(reference_globs)
foreach(dir IN LISTS layer_test_dirs)
  list(APPEND layer_test_globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND reference_globs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.glsl)
endforeach()
file(GLOB_RECURSE layer_sources CONFIGURE_DEPENDS ${layer_test_globs})
list(SORT layer_sources)
set(gl_sources ${layer_sources})
list(FILTER gl_sources INCLUDE REGEX "GLTest\\.cpp$")
set(unit_sources ${layer_sources})
list(FILTER unit_sources EXCLUDE REGEX "GLTest\\.cpp$")

ok_test_binary(unit_tests unit SOURCES ${unit_sources} LIBS ok_plugin ok_fx_shaderbuild GTest::gtest_main)
target_compile_definitions(unit_tests PRIVATE OK_GLSL_SOURCE_DIR="${PROJECT_SOURCE_DIR}/fx/glsl")

# Frozen copies of shaders that an optimisation replaced (the reference/ folder beside the test
# that draws them next to the shipped ones). Embedded into the test binary only, never into the
# plug-in.
file(GLOB_RECURSE reference_glsl CONFIGURE_DEPENDS ${reference_globs})
list(FILTER reference_glsl INCLUDE REGEX "/reference/[^/]+\\.glsl$")
list(SORT reference_glsl)
set(reference_dir ${CMAKE_CURRENT_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${reference_dir})
add_custom_command(
  OUTPUT ${reference_dir}/ReferenceGlsl.cpp ${reference_dir}/ReferenceGlsl.h
  COMMAND ${CMAKE_COMMAND} -DOUT_CPP=${reference_dir}/ReferenceGlsl.cpp -DOUT_H=${reference_dir}/ReferenceGlsl.h
          "-DFILES=${reference_glsl}" -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
  VERBATIM
  DEPENDS ${reference_glsl} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
  COMMENT "Embedding reference GLSL texts for the equivalence tests")
ok_test_binary(gl_tests gl SOURCES ${gl_sources} ${reference_dir}/ReferenceGlsl.cpp
               LIBS ok_plugin ok_test_support_gl)
target_include_directories(gl_tests PRIVATE ${reference_dir})
