# Helpers shared by every module's CMakeLists.txt.

# GCC collects its garbage each time its heap has grown by a third or so; a
# unity unit of the tree's size reaches 1 GB, and the collections cost up to
# a tenth of a unit's time. Collecting only past 1 GB, and then
# when the heap has doubled, leaves the objects as they were (the parameters
# steer the compiler's memory, not its output) for about a fifth more peak
# memory per job.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options("$<$<COMPILE_LANG_AND_ID:CXX,GNU>:SHELL:--param ggc-min-expand=100>"
                      "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:SHELL:--param ggc-min-heapsize=1048576>")
endif()

# Warnings for the project's own code.
function(veyra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Precompiled headers for the heavy outside headers. One precompiled header
# per flavour (STD, +OPENCV, +QT, +gtest for tests) is built once, by a small
# holder target, and reused by every target of that flavour: a header of this
# size costs seconds of CPU and about a hundred megabytes of disk per copy.
# A reused header must be compiled with the same code model as its users, so
# the holders and all their users compile position-independent code (-fPIC;
# the Qt targets ask for it anyway).
function(_veyra_pch_holder out)
  cmake_parse_arguments(P "OPENCV;QT;GTEST;REENTRANT;SANITIZE" "" "" ${ARGN})
  set(name veyra_pch_std)
  set(headers <vector> <string> <memory> <map> <mutex> <functional> <algorithm> <sstream>)
  set(libs)
  if(P_OPENCV)
    string(APPEND name _opencv)
    list(APPEND headers <opencv2/core.hpp> <opencv2/imgproc.hpp>)
    list(APPEND libs opencv_core opencv_imgproc)
  endif()
  if(P_QT)
    string(APPEND name _qt)
    list(APPEND headers <QtCore/QObject> <QtCore/QString> <QtCore/QVariant>)
    list(APPEND libs Qt6::Core)
  endif()
  if(P_GTEST)
    string(APPEND name _gtest)
    list(APPEND headers <gtest/gtest.h>)
    list(APPEND libs GTest::gtest)
  endif()
  if(P_REENTRANT)
    string(APPEND name _reentrant)
  endif()
  if(P_SANITIZE)
    string(APPEND name _sanitized)
  endif()
  if(NOT TARGET ${name})
    set(src "${PROJECT_BINARY_DIR}/pch/${name}.cpp")
    file(CONFIGURE OUTPUT "${src}"
      CONTENT "// Holds the precompiled header its flavour's targets reuse.\n")
    add_library(${name} OBJECT "${src}")
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(${name} PRIVATE ${libs})
    target_compile_options(${name} PRIVATE -fPIC)
    if(P_REENTRANT)
      target_compile_definitions(${name} PRIVATE _REENTRANT)
    endif()
    if(P_GTEST)
      # Only test code uses these, and a header is used only by code
      # compiled at its own optimisation level, by its own compiler.
      target_compile_options(${name} PRIVATE ${VEYRA_TEST_CODE_FLAGS})
      veyra_test_compiler(${name})
    endif()
    if(P_SANITIZE)
      # The fuzz replays' sanitized code: the sanitizers instrument the
      # headers' inline code as it is parsed, so their header is made with
      # the same options.
      target_compile_options(${name} PRIVATE ${VEYRA_REPLAY_SANITIZE} ${VEYRA_TEST_CODE_FLAGS})
      veyra_test_compiler(${name})
    endif()
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

#   veyra_pch(<target> [STD] [OPENCV] [QT] [GTEST] [SANITIZE])
function(veyra_pch target)
  cmake_parse_arguments(P "STD;OPENCV;QT;GTEST;SANITIZE" "" "" ${ARGN})
  set(flavour)
  foreach(f OPENCV QT GTEST SANITIZE)
    if(P_${f})
      list(APPEND flavour ${f})
    endif()
  endforeach()
  # Some system libraries (PulseAudio, GLib) compile their users with
  # -pthread or -D_REENTRANT; a header precompiled without that macro is
  # refused, so their users get a flavour that defines it.
  get_target_property(libs ${target} LINK_LIBRARIES)
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      get_target_property(opts ${lib} INTERFACE_COMPILE_OPTIONS)
      if(opts MATCHES "(^|;)(-pthread|-D_REENTRANT)(;|$)")
        list(APPEND flavour REENTRANT)
        break()
      endif()
    endif()
  endforeach()
  _veyra_pch_holder(holder ${flavour})
  target_compile_options(${target} PRIVATE -fPIC)
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# Test code compiles without optimisation: a test unit costs less than half
# as much to compile at -O0 as at -Og, and code generation buys nothing a
# test needs. The product's libraries that a test links keep the release
# flags, so a test that computes gets its speed from the product code it
# calls. The precompiled headers of test code (the GTEST flavours) are made
# at -O0 as well: GCC refuses a header precompiled at another level
# (__OPTIMIZE__ differs) and silently parses it again.
set(VEYRA_TEST_CODE_FLAGS -O0)
# Test code compiles with clang, the product with GCC: at -O0 a test unit
# is mostly parsing and clang parses C++ in about half GCC's time (the
# controller tests' unit 38 s with GCC, 22 s with clang, each with its
# precompiled header). The objects link with the product's, which GCC made
# against the same standard library. The sanitized fuzz replays are clang's
# from compile to link (LINK): the sanitizers' run-time is the compiler's
# own.
find_program(VEYRA_TEST_CLANG NAMES clang++-14 clang++)
#   veyra_test_compiler(<target> [LINK])
function(veyra_test_compiler target)
  if(NOT VEYRA_TEST_CLANG)
    return()
  endif()
  set(launch "${PROJECT_SOURCE_DIR}/cmake/clang_test_cxx.sh" "${VEYRA_TEST_CLANG}")
  if(CCACHE_PROGRAM)
    list(APPEND launch "${CCACHE_PROGRAM}")
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launch}")
  if("LINK" IN_LIST ARGN)
    set_target_properties(${target} PROPERTIES
      CXX_LINKER_LAUNCHER "${PROJECT_SOURCE_DIR}/cmake/clang_test_cxx.sh;${VEYRA_TEST_CLANG}")
  endif()
endfunction()
# What the fuzz replays' harnesses and the sanitized copies of the readers
# they drive compile with, on top of the test code's flags.
set(VEYRA_REPLAY_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
    # AddressSanitizer sees a read past a vector's last element only when
    # it also lies past the vector's storage; the library's own checks see
    # every index past the size.
    -D_GLIBCXX_ASSERTIONS)

# A sanitized copy of a library's own sources (not the generated ones), or
# of one of them ("lib:file", the file named as in the library's list),
# built once and shared by every replay or test that names it. The copies
# leave the meta-object code to the library, and compile as test code does,
# without optimisation (the replays run in seconds either way).
function(veyra_sanitized_copy entry out_target)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 lib)
  list(LENGTH parts count)
  string(MAKE_C_IDENTIFIER "${entry}" id)
  set(copy ${id}_sanitized)
  set(${out_target} ${copy} PARENT_SCOPE)
  if(TARGET ${copy})
    return()
  endif()
  get_target_property(dir ${lib} SOURCE_DIR)
  if(count GREATER 1)
    list(GET parts 1 sources)
    # The library compiles the file on its own, outside its unity batches:
    # inside one, the batch's other functions would call (and inline) the
    # library's unchecked copy of the file's functions instead of the
    # sanitized one.
    set(own "${sources}")
    if(NOT IS_ABSOLUTE "${own}")
      set(own "${dir}/${own}")
    endif()
    set_source_files_properties(${own} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  else()
    get_target_property(sources ${lib} SOURCES)
  endif()
  set(files)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(c|cc|cpp|cxx)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${dir}/${source}")
    endif()
    if(source MATCHES "^${PROJECT_BINARY_DIR}/")
      # Left to the library, and compiled there outside its unity batches:
      # the member that defines it is loaded, and must not bring the
      # library's unchecked copy of its own sources with it.
      set_source_files_properties(${source} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    list(APPEND files "${source}")
  endforeach()
  add_library(${copy} OBJECT ${files})
  target_compile_options(${copy} PRIVATE ${VEYRA_REPLAY_SANITIZE} ${VEYRA_TEST_CODE_FLAGS})
  target_include_directories(${copy} PRIVATE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${copy} PRIVATE $<TARGET_PROPERTY:${lib},COMPILE_DEFINITIONS>)
  target_link_libraries(${copy} PRIVATE ${lib} $<TARGET_PROPERTY:${lib},LINK_LIBRARIES>)
  set_target_properties(${copy} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
  # Headers the library generates exist before its copy compiles.
  add_dependencies(${copy} ${lib})
  veyra_warnings(${copy})
  veyra_test_compiler(${copy})
  veyra_pch_reached(${copy} SANITIZE)
endfunction()
# Qt's containers check their indexes only where Q_ASSERT is on, which a
# release build turns off; a read one past a QList's last element mostly
# lands in its spare capacity, out of the sanitizers' sight. The sanitized
# copy of `entry` (as named to SANITIZE) is compiled with the checks on, and
# parses Qt's headers itself: the precompiled ones were made without them.
function(veyra_qt_checked_copy entry)
  string(MAKE_C_IDENTIFIER "${entry}" id)
  target_compile_definitions(${id}_sanitized PRIVATE QT_FORCE_ASSERTS)
  set_target_properties(${id}_sanitized PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endfunction()
# In a sanitized program that uses OpenCV every image gets exactly the bytes
# it asks for (cmake/exact_mats.cpp), so a read or write past an image's
# last row reaches the sanitizer's red zone instead of OpenCV's padding.
function(veyra_exact_mats target)
  _veyra_reaches(${target} opencv_core reaches_opencv)
  if(reaches_opencv)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/exact_mats.cpp)
    target_link_libraries(${target} PRIVATE opencv_core)
  endif()
endfunction()
function(veyra_test_code target)
  target_compile_options(${target} PRIVATE ${VEYRA_TEST_CODE_FLAGS})
  veyra_test_compiler(${target})
endfunction()

# What a test runs its Python oracle scripts with: `pyrun SCRIPT ARGS...`
# behaves as `python3 SCRIPT ARGS...`, but runs the script in the test
# command's Python server (tools/python_server), which has numpy, SciPy and
# OpenCV imported already, when one is running.
set(VEYRA_PYTHON "${PROJECT_BINARY_DIR}/tools/python_server/pyrun")

# One test executable per library target, registered with CTest.
#   veyra_add_test(<name> SOURCES ... LIBS ... [INCLUDES dir ...] [PCH_OPENCV] [PCH_QT]
#                  [ENV k=v ...] [TIMEOUT s] [PARALLEL_SHARDS n] [COST s]
#                  [SANITIZE lib|lib:file ...] [SHARED_LOCK file])
# INCLUDES are the test's private include folders.
# SANITIZE makes the bounds-checking form of a test: the test and sanitized
# copies of the named libraries or files (veyra_sanitized_copy) compile with
# AddressSanitizer, UBSan and the standard library's index checks, and take
# the place of the normal objects on the link line, so that a read or write
# one element beside a vector or an image fails the test. The libraries themselves keep
# their flags. Anything else a test
# target needs is set inside `if(TARGET <name>)`: with the tests off (the run
# command's build) no test target exists.
# PARALLEL_SHARDS runs the program as n GoogleTest shards side by side in
# one CTest entry (cmake/gtest_shards.py): for programs whose cases mostly
# wait on the clock and whose cases share nothing outside their process.
# COST (about the seconds it takes on two cores) lets CTest start the
# longest tests first on a fresh build tree, which has no timings yet, so
# that none of them is left to run alone at the end.
function(veyra_add_test name)
  if(NOT VEYRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "PCH_OPENCV;PCH_QT" "TIMEOUT;PARALLEL_SHARDS;COST;SHARED_LOCK" "SOURCES;LIBS;ENV;INCLUDES;SANITIZE" ${ARGN})
  set(sanitized)
  foreach(entry IN LISTS T_SANITIZE)
    veyra_sanitized_copy(${entry} copy)
    list(APPEND sanitized $<TARGET_OBJECTS:${copy}>)
  endforeach()
  # The sanitized copies first: of two definitions the linker keeps the first.
  add_executable(${name} ${sanitized} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  veyra_warnings(${name})
  veyra_test_code(${name})
  set(pch_args STD GTEST)
  if(T_PCH_OPENCV)
    list(APPEND pch_args OPENCV)
  endif()
  if(T_PCH_QT)
    list(APPEND pch_args QT)
  endif()
  if(T_SANITIZE)
    set_property(GLOBAL APPEND PROPERTY VEYRA_SANITIZED_LINKS ${name})
    list(APPEND pch_args SANITIZE)
    target_compile_options(${name} PRIVATE ${VEYRA_REPLAY_SANITIZE})
    target_link_options(${name} PRIVATE -fsanitize=address,undefined -Wl,--allow-multiple-definition)
    veyra_test_compiler(${name} LINK)
    veyra_exact_mats(${name})
    # OpenCV's fastMalloc pads each block unless asked for aligned
    # allocations; with them a buffer from it ends where it was asked to,
    # and so does its red zone.
    list(APPEND T_ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"
                      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
                      "OPENCV_ENABLE_MEMALIGN=1")
  endif()
  veyra_pch(${name} ${pch_args})
  target_compile_definitions(${name} PRIVATE
    VEYRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VEYRA_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata"
    VEYRA_PYTHON="${VEYRA_PYTHON}")
  add_dependencies(${name} veyra_pyrun)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # SHARED_LOCK: the test holds this machine-wide lock file shared while it
  # runs, so that a test of another run that takes it whole waits for it.
  set(lock_prefix)
  if(T_SHARED_LOCK)
    set(lock_prefix flock --shared ${T_SHARED_LOCK})
  endif()
  if(T_PARALLEL_SHARDS)
    add_test(NAME ${name}
      COMMAND ${lock_prefix} /usr/bin/python3 ${PROJECT_SOURCE_DIR}/cmake/gtest_shards.py ${T_PARALLEL_SHARDS}
              $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${lock_prefix} $<TARGET_FILE:${name}>)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# A benchmark executable under bench/: built by the test command, never run by it.
function(veyra_add_bench name)
  if(NOT VEYRA_BUILD_BENCH OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE VEYRA_PYTHON="${VEYRA_PYTHON}")
  add_dependencies(${name} veyra_pyrun)
  veyra_warnings(${name})
  # A benchmark keeps the product's flags, so it reuses the product's
  # precompiled headers.
  veyra_pch_reached(${name})
endfunction()

# veyra_pch with OpenCV's and Qt's headers when <target> reaches those
# libraries through the ones it links.
#   veyra_pch_reached(<target> [flavour...])
function(veyra_pch_reached target)
  set(pch_args STD ${ARGN})
  _veyra_reaches(${target} opencv_core reaches_opencv)
  if(reaches_opencv)
    list(APPEND pch_args OPENCV)
  endif()
  _veyra_reaches(${target} Qt6::Core reaches_qt)
  if(reaches_qt)
    list(APPEND pch_args QT)
  endif()
  veyra_pch(${target} ${pch_args})
endfunction()

# Whether <target> links <lib>, directly or through the libraries it links.
function(_veyra_reaches target lib out)
  set(seen)
  set(todo ${target})
  set(found FALSE)
  while(todo AND NOT found)
    list(POP_FRONT todo current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links interface)
      if(l STREQUAL lib)
        set(found TRUE)
      elseif(TARGET ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A library whose API libcamfx exports to the programs linking it:
#   veyra_camfx_export(<target> EXPORTS <list file>)
# Its objects go into the shared library itself (an archive's symbols stay
# hidden there), so the declarations marked CAMFX_API ("Utils/camfx_api.h")
# are exported and the rest of it stays hidden. The list file names every
# symbol it exports, one per line as `nm -DC --defined-only` prints it
# (lines starting with '#' are comments); camfx_test holds the library's
# dynamic symbol table to the facade, the codec host and these lists.
function(veyra_camfx_export target)
  cmake_parse_arguments(E "" "EXPORTS" "" ${ARGN})
  if(NOT E_EXPORTS)
    message(FATAL_ERROR "veyra_camfx_export(${target}) needs EXPORTS <list file>")
  endif()
  get_filename_component(list_file "${E_EXPORTS}" ABSOLUTE)
  set_property(GLOBAL APPEND PROPERTY VEYRA_CAMFX_EXPORT_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY VEYRA_CAMFX_EXPORT_LISTS ${list_file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
endfunction()

# Called once every module is added: the exported libraries' objects join
# libcamfx, and the test of its symbol table learns their lists.
function(veyra_link_camfx_exports)
  if(NOT TARGET camfx)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VEYRA_CAMFX_EXPORT_TARGETS)
  get_property(lists GLOBAL PROPERTY VEYRA_CAMFX_EXPORT_LISTS)
  foreach(t IN LISTS targets)
    target_sources(camfx PRIVATE $<TARGET_OBJECTS:${t}>)
    target_link_libraries(camfx PRIVATE ${t})
  endforeach()
  string(REPLACE ";" "\n" text "${lists}")
  file(WRITE ${PROJECT_BINARY_DIR}/camfx_export_lists.txt "${text}\n")
endfunction()
