# The fixtures whose tests install and start the input method signed by the build's own key.
set(PINLOOM_INSTALLED_COPY_TESTS
    "InstalledIBusDesktop.*:UpdatedIBusDesktop.*:UserUpdatedIBusDesktop.*:EngineUpdateIBusDesktop.*:NewerSystemEngineUpdateIBusDesktop.*:TamperedUpdateIBusDesktop.*:WrongKeyUpdateIBusDesktop.*:InstallerEndToEnd.*")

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
    # The tests that install and start a signed copy of the input method take turns on this machine
    # (they stop each other's copies). CTest runs them one at a time, so a turn is not waited for inside
    # a test's own time limit; a lock file still orders them against another tree's run.
    gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${PINLOOM_INSTALLED_COPY_TESTS}"
                         PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${PINLOOM_INSTALLED_COPY_TESTS}"
                         PROPERTIES TIMEOUT 300 RESOURCE_LOCK pinloom-installed-copies)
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
