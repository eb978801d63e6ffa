# Shared helpers for the project's libraries and tests.

# Two g++ 12 false positives in optimised builds: -Wmismatched-new-delete pairs Boost.Asio's
# coroutine-frame operator delete with the aligned_alloc inlined from its operator new, and
# -Wrestrict misreads inlined std::string appends.
set(VESSAMOND_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers -Wno-mismatched-new-delete
  -Wno-restrict)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The fuzz build: g++ 12 is the product's compiler and the one whose warnings gate it.
  set(VESSAMOND_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
else()
  # A unity build compiles a few sources as one. A type of an anonymous namespace then lives in
  # an included file, which -Wsubobject-linkage reports for every coroutine frame that holds
  # one, although the whole unity source is one translation unit.
  list(APPEND VESSAMOND_WARNINGS $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)
endif()

# Unity builds (eight sources compiled as one: about half the compile time). The CI presets set
# VESSAMOND_UNITY, which applies to the targets listed here (those known to compile so: the
# libraries, the desktop back end and the test programs);
# -DCMAKE_UNITY_BUILD=ON applies to every target.
option(VESSAMOND_UNITY "Compile the targets of VESSAMOND_UNITY_TARGETS as unity builds" OFF)
set(VESSAMOND_UNITY_TARGETS vessamond_base vessamond_json vessamond_model vessamond_store vessamond_archive
  vessamond_adb vessamond_ops vessamond_validation vessamond_ai vessamond_engine vessamond_baselines
  vessamond_transfer vessamond_desktop
  base_tests json_tests model_tests store_tests adb_tests archive_tests ops_tests validation_tests engine_tests
  ai_tests baselines_tests transfer_tests ipc_harness_tests desktop_tests)
function(vessamond_unity target)
  if(VESSAMOND_UNITY AND target IN_LIST VESSAMOND_UNITY_TARGETS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  endif()
endfunction()

# vessamond_library(NAME <name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [SANITIZER_CHECK])
# Builds libs' src/*.cpp into vessamond_<name> (alias vessamond::<name>) with include/ public,
# and tests/*_test.cpp into <name>_tests registered with ctest. SANITIZER_CHECK also puts the
# tests into `sanitizer_checks` (label `sanitizer`).
function(vessamond_library)
  cmake_parse_arguments(ARG "SANITIZER_CHECK" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(target vessamond_${ARG_NAME})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${target} STATIC ${sources})
  add_library(vessamond::${ARG_NAME} ALIAS ${target})
  vessamond_unity(${target})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_compile_options(${target} PRIVATE ${VESSAMOND_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(VESSAMOND_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
    if(tests)
      set(labels library)
      if(ARG_SANITIZER_CHECK)
        list(APPEND labels sanitizer)
        add_dependencies(sanitizer_checks ${ARG_NAME}_tests)
      endif()
      vessamond_test(NAME ${ARG_NAME} SOURCES ${tests} DEPS ${target} ${ARG_TEST_DEPS} LABELS ${labels})
      add_dependencies(library_checks ${ARG_NAME}_tests)
    endif()
  endif()
endfunction()

# The library tests and the fuzz replays (label `library`): `--target library_checks` builds them,
# `ctest -L library` runs them (for instance in the `asan` preset).
# What the test command runs under ASan and UBSan (label `sanitizer`): the fuzz replays and the
# fast tests whose faults only a sanitizer shows (the base library's races of limits and
# cancellation); `--target sanitizer_checks` builds them.
if(VESSAMOND_TESTS)
  add_custom_target(library_checks)
  add_custom_target(sanitizer_checks)
endif()

# Header-only helpers shared by every test binary (tests/support/include).
add_library(vessamond_test_support INTERFACE)
target_include_directories(vessamond_test_support INTERFACE "${CMAKE_SOURCE_DIR}/tests/support/include")

# vessamond_test(NAME <name> SOURCES <files...> DEPS <targets...> [LABELS <labels...>])
function(vessamond_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  set(exe ${ARG_NAME}_tests)
  add_executable(${exe} ${ARG_SOURCES})
  vessamond_unity(${exe})
  target_compile_options(${exe} PRIVATE ${VESSAMOND_WARNINGS})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} vessamond_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set(properties)
  list(LENGTH ARG_LABELS label_count)
  if(label_count EQUAL 1)
    set(properties PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" ${properties})
  if(label_count GREATER 1)
    # gtest_discover_tests hands a property's list on as separate words: several labels are set
    # by a script that ctest runs after the discovered tests are added.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake")
    file(WRITE "${labels_file}"
      "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()

# The desktop's generated headers: the project's version for C++
# (vessamond/desktop/shell/version.hpp). Written here, so that every build mode has it.
set(VESSAMOND_GENERATED_INCLUDE "${CMAKE_BINARY_DIR}/apps/desktop/generated/include")
configure_file("${CMAKE_SOURCE_DIR}/apps/desktop/backend/include/vessamond/desktop/shell/version.hpp.in"
  "${VESSAMOND_GENERATED_INCLUDE}/vessamond/desktop/shell/version.hpp" @ONLY)
