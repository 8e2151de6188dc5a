# Each module is one static library made of every .cpp below its folder except tests/, tools/ and
# bench/; its tests are every .cpp in tests/, linked into one GoogleTest program per module.
function(pinloom_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(tests|tools|bench|fuzz)/")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS})

  file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_srcs)
    add_executable(${name}Tests ${test_srcs})
    target_link_libraries(${name}Tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name}Tests PRIVATE
      PINLOOM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      PINLOOM_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Links a program with the fast allocator (not in the sanitizer build).
function(pinloom_fast_allocator name)
  if(TARGET PkgConfig::JEMALLOC)
    target_link_libraries(${name} PRIVATE PkgConfig::JEMALLOC)
  endif()
endfunction()

# A command-line program of a module (tools/NAME.cpp).
function(pinloom_tool name source)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${T_DEPS})
  pinloom_fast_allocator(${name})
endfunction()
