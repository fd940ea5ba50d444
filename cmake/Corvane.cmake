# Shared helpers for the project's targets.

# corvane_add_children(): add_subdirectory for every direct child folder of the
# current source folder that has a CMakeLists.txt.
function(corvane_add_children)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# corvane_sources(VAR DIR): every .cpp/.c file directly in DIR (not in subfolders).
function(corvane_sources var dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  list(SORT srcs)
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# corvane_test(NAME LABEL label SOURCES ... LIBS ... [TIMEOUT s])
# One GoogleTest binary; every test case becomes a CTest test with the label.
function(corvane_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT CORVANE_TESTS OR NOT T_SOURCES)
    return()
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvane_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
      # CI runs the tests as root: the agent's programs they start may run so.
      ENVIRONMENT CORVANE_ALLOW_ROOT=1
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# corvane_ui_test(NAME SOURCES ... LIBS ... [TRAY] [NOTIFY] [TIMEOUT s]): a test
# binary that needs a display; CTest runs it whole (label ui) under
# tests/support/with-display.sh (its own Xvfb, session bus and openbox; TRAY
# adds a system tray, NOTIFY a notification daemon). The binary brings its own
# main (wx must be initialised before the tests run) or links GTest::gtest_main.
function(corvane_ui_test name)
  cmake_parse_arguments(T "TRAY;NOTIFY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT CORVANE_TESTS OR NOT T_SOURCES)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(flags)
  if(T_TRAY)
    list(APPEND flags --tray)
  endif()
  if(T_NOTIFY)
    list(APPEND flags --notify)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvane_test_support GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name}
    COMMAND "${PROJECT_SOURCE_DIR}/tests/support/with-display.sh" ${flags} $<TARGET_FILE:${name}>
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS ui TIMEOUT ${T_TIMEOUT} ENVIRONMENT CORVANE_ALLOW_ROOT=1)
endfunction()

# corvane_folder_tests(NAME LABEL label LIBS ...): one test binary made of every
# *.cpp in the current folder's tests/ subfolder.
function(corvane_folder_tests name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "LIBS" ${ARGN})
  corvane_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}/tests")
  if(srcs)
    corvane_test(${name} LABEL ${T_LABEL} TIMEOUT "${T_TIMEOUT}" SOURCES ${srcs} LIBS ${T_LIBS})
  endif()
endfunction()

# corvane_folder_library(NAME [LIBS ...]): a static library of every .cpp
# directly in the current folder (an interface library while there is none),
# with the project root on the include path.
function(corvane_folder_library name)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  string(REPLACE ";" "," libs "${L_LIBS}")
  set_property(GLOBAL APPEND PROPERTY CORVANE_FOLDER_LIBRARIES "${name}|${CMAKE_CURRENT_SOURCE_DIR}|${libs}")
  corvane_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# corvane_module(NAME [LIBS ...] [TEST_LIBS ...] [LABEL label]): one line for a
# folder that is one piece of a subsystem: its library NAME (as
# corvane_folder_library, linking LIBS) and the test binary NAME_tests made of
# its tests/ folder, which links the library and TEST_LIBS. LIBS name only
# libraries below the folder (see the README's Layout section).
function(corvane_module name)
  cmake_parse_arguments(M "" "LABEL" "LIBS;TEST_LIBS" ${ARGN})
  if(NOT M_LABEL)
    set(M_LABEL unit)
  endif()
  corvane_folder_library(${name} LIBS ${M_LIBS})
  corvane_folder_tests(${name}_tests LABEL ${M_LABEL} LIBS ${name} ${M_TEST_LIBS})
endfunction()

# corvane_version_block(TARGET LANGUAGE 0x0409 CODEPAGE 0x04b0 PRODUCT_NAME ...
#   PRODUCT_VERSION ... COPYRIGHT ... COMMENTS ...): compiles the program's
# version block (read through Version:: in common/Utils.h) into TARGET.
function(corvane_version_block target)
  cmake_parse_arguments(V "" "LANGUAGE;CODEPAGE;PRODUCT_NAME;PRODUCT_VERSION;COPYRIGHT;COMMENTS" "" ${ARGN})
  if(NOT V_LANGUAGE)
    set(V_LANGUAGE 0x0409)
  endif()
  if(NOT V_CODEPAGE)
    set(V_CODEPAGE 0x04b0)
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp")
  file(WRITE "${out}.in"
    "#include \"common/Utils.h\"\n"
    "extern \"C\" const VersionBlock* CorvaneProgramVersionBlock() {\n"
    "  static const VersionBlock block{${V_LANGUAGE}, ${V_CODEPAGE}, \"${V_PRODUCT_NAME}\",\n"
    "      \"${V_PRODUCT_VERSION}\", \"${V_COPYRIGHT}\", \"${V_COMMENTS}\"};\n"
    "  return &block;\n}\n")
  configure_file("${out}.in" "${out}" COPYONLY)
  target_sources(${target} PRIVATE "${out}")
endfunction()

# corvane_layout_test(): after every folder is added, writes the folder
# libraries with what each links (layout.txt in the build folder) and adds
# the test that every include of a folder's code points at the folder itself
# or at a library it links, and that no libraries link in a circle.
function(corvane_layout_test)
  if(NOT CORVANE_TESTS)
    return()
  endif()
  get_property(entries GLOBAL PROPERTY CORVANE_FOLDER_LIBRARIES)
  list(JOIN entries "\n" text)
  file(WRITE "${PROJECT_BINARY_DIR}/layout.txt" "${text}\n")
  add_test(NAME Layout.IncludesPointOnlyAtLinkedLibraries
    COMMAND python3 "${PROJECT_SOURCE_DIR}/tests/layout/check_layout.py" "${PROJECT_SOURCE_DIR}"
      "${PROJECT_BINARY_DIR}/layout.txt")
  set_tests_properties(Layout.IncludesPointOnlyAtLinkedLibraries PROPERTIES LABELS unit TIMEOUT 60)
endfunction()

# corvane_embed_resources(TARGET FUNCTION FILE...): compiles the files (paths
# relative to the current source folder) into TARGET, reachable through
# `const std::vector<std::pair<std::string_view, std::string_view>>& FUNCTION()`
# as (file name, bytes) pairs (platform::ui::EmbeddedResources). Rebuilt when
# a file changes.
function(corvane_embed_resources target function)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${function}_resources.cpp")
  set(inputs)
  foreach(f IN LISTS ARGN)
    list(APPEND inputs "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
  endforeach()
  string(REPLACE ";" "|" packed "${inputs}")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DFUNCTION=${function} "-DFILES=${packed}"
      -P "${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake"
    DEPENDS ${inputs} "${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake"
    COMMENT "Embedding resources of ${function}" VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
