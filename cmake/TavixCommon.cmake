# Shared build settings and helpers.

set(TAVIX_WARNINGS -Wall -Wextra)

if(TAVIX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVIX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVIX_SANITIZE must be empty, address or thread")
endif()

# Adds each listed folder. A listed folder without a CMakeLists.txt stops the
# configuration: a misspelt or removed folder must not drop its targets unseen.
function(tavix_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "tavix_add_subdirs: ${CMAKE_CURRENT_SOURCE_DIR}/${dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt.
function(tavix_add_all_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(dir IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Warnings for our own targets (generated code is compiled in targets of its own).
function(tavix_warnings target)
  target_compile_options(${target} PRIVATE ${TAVIX_WARNINGS})
endfunction()

# tavix_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENVIRONMENT ...] [RUN_SERIAL])
# One GoogleTest executable; its cases are registered with CTest one by one.
# RUN_SERIAL keeps other tests from running beside these (fixed ports, for instance).
function(tavix_add_gtest name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(TAVIX_SANITIZE STREQUAL "thread")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TsanQtSuppressions.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  tavix_warnings(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if("tsan" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY TAVIX_TSAN_SUITES ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props})
  # List-valued properties do not survive the discovery script's argument
  # handling, so a file included after it sets them on the discovered tests.
  # Mesa's shader cache is off: tests keep nothing in the user's home.
  set(env QT_QPA_PLATFORM=offscreen MESA_SHADER_CACHE_DISABLE=true ${T_ENVIRONMENT})
  set(list_props "${CMAKE_CURRENT_BINARY_DIR}/${name}_list_properties.cmake")
  file(WRITE ${list_props}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    ENVIRONMENT [==[${env}]==]\n"
    "    LABELS [==[${T_LABELS}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${list_props})
endfunction()
