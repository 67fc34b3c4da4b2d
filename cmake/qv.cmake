# Helpers shared by every folder's CMakeLists.txt.

# qv_add_subdirs(): adds each immediate child folder that has a CMakeLists.txt,
# in name order, so folders can be added without editing their parent.
function(qv_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# qv_test(NAME SOURCES a.cc b.cc LIBS x y [LABELS l] [TIMEOUT s])
# One GoogleTest binary, registered with CTest as one test.
function(qv_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Fuzz target list for scripts/fuzz (one file per target naming its seed
# corpus), written afresh by each configure.
if(QV_FUZZ)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/fuzz-targets)
endif()

# qv_fuzz(NAME SOURCES f.cc LIBS x [CORPUS dir])
# With QV_FUZZ: a libFuzzer binary. Otherwise: the same entry point linked to a
# replay driver that runs every file of the seed corpus, registered as a test,
# so that each fuzz target is built and exercised by every build.
function(qv_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QV_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # scripts/fuzz finds every target and its seed corpus here.
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets/${name} "${F_CORPUS}\n")
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cc)
    target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
    if(F_CORPUS)
      add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
    else()
      add_test(NAME ${name}_replay COMMAND ${name})
    endif()
  endif()
endfunction()

# qv_bench(NAME SOURCES b.cc LIBS x): a Google Benchmark binary (not a test).
function(qv_bench name)
  if(NOT QV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
