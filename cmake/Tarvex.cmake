# tvx_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, its cases registered with CTest one by one.
function(tvx_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# tvx_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target; built only with -DTVX_FUZZ=ON and clang.
function(tvx_fuzzer name)
  if(NOT TVX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# tvx_glob_tests(<prefix> LIBS <targets...> [EXTRA <sources...>])
# One test executable per tests/*_test.cpp of the calling folder, named <prefix>_<stem>;
# EXTRA sources (shared test helpers) are compiled into each.
function(tvx_glob_tests prefix)
  cmake_parse_arguments(T "" "" "LIBS;EXTRA" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    tvx_test(${prefix}_${stem} SOURCES ${t} ${T_EXTRA} LIBS ${T_LIBS})
  endforeach()
endfunction()

# tvx_glob_thread_tests(<prefix> LIBS <targets...> [EXTRA <sources...>])
# One test executable per tests/*_threadtest.cpp of the calling folder, named <prefix>_<stem>,
# its cases labelled "threads" (make check runs them under ThreadSanitizer as well).
function(tvx_glob_thread_tests prefix)
  cmake_parse_arguments(T "" "" "LIBS;EXTRA" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_threadtest.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    add_executable(${prefix}_${stem} ${t} ${T_EXTRA})
    target_link_libraries(${prefix}_${stem} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
    gtest_discover_tests(${prefix}_${stem} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 LABELS threads)
  endforeach()
endfunction()
