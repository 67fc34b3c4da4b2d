# Helpers shared by every folder's CMakeLists.txt.

# qv_library(NAME [INTERFACE]
#            SOURCES a.cc b.cc ...     the sources, listed (one a line where many)
#            INCLUDE dir               public include folder, relative to here
#            PRIVATE_INCLUDE dir ...   folders only the library's sources see
#            LINKS t ...               what its headers use (public links)
#            PRIVATE_LINKS t ...)      what only its sources use
# One static library (INTERFACE: headers only, no SOURCES). A target links what
# it uses; it never names another folder's include directory.
function(qv_library name)
  cmake_parse_arguments(L "INTERFACE" "INCLUDE" "SOURCES;PRIVATE_INCLUDE;LINKS;PRIVATE_LINKS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qv_library(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(L_INTERFACE)
    if(L_SOURCES OR L_PRIVATE_INCLUDE OR L_PRIVATE_LINKS)
      message(FATAL_ERROR "qv_library(${name} INTERFACE): headers only, no sources or private parts")
    endif()
    add_library(${name} INTERFACE)
    if(L_INCLUDE)
      target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/${L_INCLUDE})
    endif()
    target_link_libraries(${name} INTERFACE ${L_LINKS})
    return()
  endif()
  if(NOT L_SOURCES)
    message(FATAL_ERROR "qv_library(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  if(L_INCLUDE)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${L_INCLUDE})
  endif()
  foreach(dir ${L_PRIVATE_INCLUDE})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endforeach()
  target_link_libraries(${name} PUBLIC ${L_LINKS} PRIVATE ${L_PRIVATE_LINKS})
endfunction()

# qv_program(NAME SOURCES main.cc ... LINKS t ...): an executable in <build>/bin.
function(qv_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LINKS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS OR NOT P_SOURCES)
    message(FATAL_ERROR "qv_program(${name}): SOURCES and LINKS only")
  endif()
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LINKS})
  # Programs carry their C++ runtime (tests and benchmarks keep the shared
  # one that GoogleTest's and Google Benchmark's libraries use).
  if(QV_STATIC_LIBS)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
    # The code a node runs at start-up and through a registration is laid
    # out first and side by side: the kernel maps whole 64 KiB windows
    # around each page of code a process runs, so scattered code keeps most
    # of the program file resident. scripts/text-order writes the list from
    # a profiled storm and the link map.
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/maps")
    target_link_options(${name} PRIVATE "-Wl,-Map=${CMAKE_BINARY_DIR}/maps/${name}.map")
    set(order "${PROJECT_SOURCE_DIR}/cmake/text-order/${name}.ld")
    if(EXISTS "${order}")
      target_link_options(${name} PRIVATE "-Wl,-T,${order}")
      set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${order}")
    endif()
  endif()
endfunction()

# The environment of every test: where the programs and the sources are, and
# the hosts file that answers the host look-ups of every process a test
# starts (cu.h): names and addresses not in it are not found, and no query
# leaves the machine.
set(QV_TEST_ENV "QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_HOSTS_FILE=/etc/hosts")

# qv_test(NAME SOURCES a.cc b.cc LIBS x y [PROGRAMS p ...] [LABELS l] [TIMEOUT s])
# One GoogleTest binary, registered with CTest as one test. PROGRAMS are the
# executables the test starts: building the test builds them too.
function(qv_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;PROGRAMS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qv_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(T_PROGRAMS)
    add_dependencies(${name} ${T_PROGRAMS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${QV_TEST_ENV}")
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
# The fuzz-target list is made afresh by every configure, so that a target
# taken out of the tree leaves no name behind for scripts/fuzz.
if(QV_FUZZ)
  file(REMOVE_RECURSE ${CMAKE_BINARY_DIR}/fuzz-targets)
endif()
function(qv_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(F_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qv_fuzz(${name}): unknown arguments ${F_UNPARSED_ARGUMENTS}")
  endif()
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
    set_tests_properties(${name}_replay PROPERTIES ENVIRONMENT "${QV_TEST_ENV}")
  endif()
endfunction()

# qv_bench(NAME SOURCES b.cc LIBS x [PROGRAMS p ...]): a Google Benchmark
# binary (not a test); PROGRAMS as for qv_test.
function(qv_bench name)
  if(NOT QV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;PROGRAMS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  if(B_PROGRAMS)
    add_dependencies(${name} ${B_PROGRAMS})
  endif()
endfunction()

# qv_static_archive(TARGET ARCHIVE DEPS): points the imported library TARGET
# at its static archive (found like any library, e.g. libcrypto.a), which
# needs the libraries DEPS (a ;-list) after it.
function(qv_static_archive target archive deps)
  string(MAKE_C_IDENTIFIER "QV_STATIC_${archive}" var)
  find_library(${var} NAMES ${archive})
  if(NOT ${var})
    message(FATAL_ERROR "${archive} not found (QV_STATIC_LIBS=ON needs it; its -dev package ships it)")
  endif()
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${var}}" INTERFACE_LINK_LIBRARIES "${deps}")
endfunction()
