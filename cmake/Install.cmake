# Install rules and the Debian package (configure with -DRZ_INSTALL=ON and
# -DCMAKE_INSTALL_PREFIX=/usr; scripts/package does both and runs cpack).
#
# The program keeps its settings, records and workbook beside its executable,
# and finds that directory through /proc/self/exe, which resolves symlinks. So
# the installed program is split in two:
#   <libdir>/<pkg>/lib<pkg>.so   all of the program's code (main included)
#   <libdir>/<pkg>/<pkg>         a tiny executable with no code of its own
#   <bindir>/<pkg>               the launcher: copies the tiny executable into
#                                ${XDG_DATA_HOME:-~/.local/share}/<pkg>/ (and the
#                                demo deck on the first start) and runs it there
# A package update replaces the library, so every user runs the new code at
# once; the launcher refreshes the copied executable whenever it differs.
# Paths are fixed at configure time (the executable's RUNPATH and the
# launcher name them), so install with the configured prefix (DESTDIR works).
include(GNUInstallDirs)

if(EDITION STREQUAL "pro")
  set(RZ_PKG rodevezore-pro)
  set(RZ_APP_ID org.rodevezore.RodevEzorePro)
  set(RZ_NAME_SUFFIX " Pro")
else()
  set(RZ_PKG rodevezore)
  set(RZ_APP_ID org.rodevezore.RodevEzore)
  set(RZ_NAME_SUFFIX "")
endif()
set(RZ_DEVELOPER_ID org.rodevezore)
set(RZ_HOMEPAGE "https://example.org/rodevezore" CACHE STRING
    "Project home page named by the package and the AppStream data (screenshots below it)")
set(RZ_PKG_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR}/${RZ_PKG})
set(RZ_PKG_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/${RZ_PKG})

# The settings file name comes from the edition profile; a profile without one
# means "MorvexPro.ini" (the program's own fallback).
file(STRINGS ${PROJECT_SOURCE_DIR}/editions/${EDITION}/MorvexFunctions.h rz_ini_line
     REGEX "{DEFAULT_INI_FILENAME,")
if(rz_ini_line MATCHES "{DEFAULT_INI_FILENAME, *\"([^\"]+)\"}")
  set(RZ_SETTINGS_FILE ${CMAKE_MATCH_1})
else()
  set(RZ_SETTINGS_FILE MorvexPro.ini)
endif()

set(rz_stage ${CMAKE_BINARY_DIR}/installed)

# --- the program: library and tiny executable ---
add_library(rz_program SHARED ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
target_link_libraries(rz_program PRIVATE rz_startup Qt6::Widgets)
set_target_properties(rz_program PROPERTIES OUTPUT_NAME ${RZ_PKG}
                                            LIBRARY_OUTPUT_DIRECTORY ${rz_stage})
rz_target(rz_program)

add_executable(rz_program_exe ${PROJECT_SOURCE_DIR}/packaging/program_stub.cpp)
target_link_libraries(rz_program_exe PRIVATE rz_program)
set_target_properties(rz_program_exe PROPERTIES
  OUTPUT_NAME ${RZ_PKG}
  RUNTIME_OUTPUT_DIRECTORY ${rz_stage}
  INSTALL_RPATH ${RZ_PKG_LIBDIR})
rz_target(rz_program_exe)

configure_file(${PROJECT_SOURCE_DIR}/packaging/launcher.sh.in ${rz_stage}/launcher/${RZ_PKG} @ONLY)

install(TARGETS rz_program LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${RZ_PKG} NAMELINK_SKIP)
install(TARGETS rz_program_exe RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/${RZ_PKG})
install(PROGRAMS ${rz_stage}/launcher/${RZ_PKG} DESTINATION ${CMAKE_INSTALL_BINDIR})

# --- the demo deck and the images it names, copied per user on the first start ---
install(FILES ${RZ_DEMO_DECK} DESTINATION ${CMAKE_INSTALL_DATADIR}/${RZ_PKG})
install(DIRECTORY ${CMAKE_BINARY_DIR}/images DESTINATION ${CMAKE_INSTALL_DATADIR}/${RZ_PKG})

# --- copyright file (Debian policy: /usr/share/doc/<package>/copyright) ---
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${rz_stage}/copyright @ONLY)
install(FILES ${rz_stage}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${RZ_PKG})

# --- desktop entry, icon, AppStream data ---
configure_file(${PROJECT_SOURCE_DIR}/packaging/rodevezore.desktop.in
               ${rz_stage}/${RZ_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/rodevezore.metainfo.xml.in
               ${rz_stage}/${RZ_APP_ID}.metainfo.xml @ONLY)
install(FILES ${rz_stage}/${RZ_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${rz_stage}/${RZ_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

find_program(RZ_RSVG_CONVERT rsvg-convert REQUIRED)
set(rz_icon_svg ${PROJECT_SOURCE_DIR}/packaging/rodevezore.svg)
set(rz_icon_pngs)
foreach(size 16 24 32 48 64 128 256 512)
  set(png ${rz_stage}/icons/${size}x${size}/${RZ_PKG}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${rz_stage}/icons/${size}x${size}
    COMMAND ${RZ_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${rz_icon_svg}
    DEPENDS ${rz_icon_svg}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND rz_icon_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(rz_icons ALL DEPENDS ${rz_icon_pngs})
install(FILES ${rz_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${RZ_PKG}.svg)

# --- Debian package ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${RZ_PKG})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The RodevEzore developers")
set(CPACK_PACKAGE_CONTACT "The RodevEzore developers <rodevezore@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash-card trainer for cards kept in an .xlsx workbook")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows one card of a workbook sheet at a time, judges the typed answer leniently,\n\
reveals the answer with its images and mnemonic, and keeps per-sheet progress,\n\
bookmarks and the last position in the user's own program directory.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${RZ_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Library dependencies (Qt 6, ICU, libzip, pugixml, Boost) come from
# dpkg-shlibdeps; the rest are loaded at run time, so no tool can see them:
# the X11/Wayland platform plugins, the fonts for Japanese text and the
# result marks, and Qt's Japanese translations (the program loads them, so
# that Qt's own dialog buttons read in Japanese).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${RZ_PKG_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-noto-cjk, fonts-noto-color-emoji, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fcitx5-mozc, fcitx5-frontend-qt6 | ibus-mozc")
include(CPack)

# --- package check: `ctest` in this build dir builds the .deb and inspects it ---
enable_testing()
add_test(NAME package_build
         COMMAND sh -c "\"$1\" --build . && \"$2\" -G DEB" sh ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND}
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(package_build PROPERTIES FIXTURES_SETUP rz_deb TIMEOUT 600)
add_test(NAME package_contents
         COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check_deb.sh ${CMAKE_BINARY_DIR} ${RZ_PKG}
                 ${RZ_APP_ID} ${RZ_SETTINGS_FILE})
set_tests_properties(package_contents PROPERTIES FIXTURES_REQUIRED rz_deb TIMEOUT 300)
