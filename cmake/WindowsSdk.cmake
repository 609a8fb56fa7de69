# The Windows build against the cross SDK (scripts/winsdk): what the SDK has
# no CMake package for, and GoogleTest built from the build machine's sources.

# The test suite's libxlsxwriter, cross-built apart from the SDK
# (packaging/windows/xlsxwriter-build.sh): found where the SDK's libraries are.
set(RZ_XLSXWRITER_WIN "" CACHE PATH "libxlsxwriter built for Windows (tests only)")
if(RZ_XLSXWRITER_WIN)
  list(APPEND CMAKE_FIND_ROOT_PATH "${RZ_XLSXWRITER_WIN}")
endif()

# Boost.ProgramOptions: a static library in the SDK, headers from include-boost/.
find_library(RZ_BOOST_PO_LIB NAMES libboost_program_options.a REQUIRED)
find_path(RZ_BOOST_INCLUDE NAMES boost/program_options.hpp PATH_SUFFIXES include-boost REQUIRED)
add_library(Boost::program_options STATIC IMPORTED)
set_target_properties(Boost::program_options PROPERTIES IMPORTED_LOCATION "${RZ_BOOST_PO_LIB}")
target_include_directories(Boost::program_options SYSTEM INTERFACE "${RZ_BOOST_INCLUDE}")

# Wide-character Windows API everywhere; no min/max macros from <windows.h>.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
# g++ 12 sees overlapping copies in std::string's inlined code at -O3 that
# cannot happen (GCC bug 105329); the warning says nothing about this code.
add_compile_options(-Wno-restrict)
# The runtime of g++ itself stays in DLLs shipped beside the program (the SDK's
# libraries link it that way too).

# The tests run under wine.
find_program(RZ_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${RZ_WINE})

# GoogleTest from Debian's googletest sources, built for the target.
macro(rz_cross_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

# The ICU data the program ships and the tests run with: only the items it uses
# (packaging/windows/icu-data.txt), as icu-data/icudt<N>.dll in the build tree,
# in place of the SDK's full data DLL. stage.sh ships it; scripts/windows puts
# its folder first on the tests' DLL path.
file(GLOB RZ_ICU_FULL_DATA "${RZ_WINSDK}/bin/icudt[0-9]*.dll")
if(NOT RZ_ICU_FULL_DATA)
  message(FATAL_ERROR "No icudt*.dll in ${RZ_WINSDK}/bin")
endif()
get_filename_component(rz_icu_data_name "${RZ_ICU_FULL_DATA}" NAME)
set(RZ_ICU_DATA_DLL "${CMAKE_BINARY_DIR}/icu-data/${rz_icu_data_name}")
add_custom_command(
  OUTPUT "${RZ_ICU_DATA_DLL}"
  COMMAND "${PROJECT_SOURCE_DIR}/packaging/windows/icu-data.sh" "${RZ_WINSDK}"
          "${CMAKE_BINARY_DIR}/icu-data" "${CMAKE_C_COMPILER}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/windows/icu-data.sh"
          "${PROJECT_SOURCE_DIR}/packaging/windows/icu-data.txt" "${RZ_ICU_FULL_DATA}"
  COMMENT "ICU data of the items the program uses"
  VERBATIM)
add_custom_target(rz_icu_data ALL DEPENDS "${RZ_ICU_DATA_DLL}")
