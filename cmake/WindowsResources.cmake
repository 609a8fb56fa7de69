# The Windows program's resources: its icon (rendered from the Linux package's
# SVG at build time), its version information and its manifest.
#   rz_windows_resources(target)
# The names are the Linux menu entry's Japanese one (packaging/rodevezore.desktop.in),
# so every place a Windows user reads the program's name agrees with it.

find_program(RZ_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(RZ_IMAGEMAGICK_CONVERT convert REQUIRED)

function(rz_windows_resources target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/winres)
  set(svg ${PROJECT_SOURCE_DIR}/packaging/rodevezore.svg)
  # The sizes Windows asks for: 16-48 at 100-150 % scale in lists, the
  # taskbar and title bars; 256 for large icons (stored as PNG).
  set(pngs)
  foreach(size 16 20 24 32 40 48 64 256)
    set(png ${out}/icon-${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${RZ_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg}
      DEPENDS ${svg}
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  # A copy lies beside the program, where stage.sh gives it to the installer.
  set(ico ${out}/rodevezore.ico)
  add_custom_command(
    OUTPUT ${ico} ${CMAKE_BINARY_DIR}/rodevezore.ico
    COMMAND ${RZ_IMAGEMAGICK_CONVERT} ${pngs} ${ico}
    COMMAND ${CMAKE_COMMAND} -E copy ${ico} ${CMAKE_BINARY_DIR}/rodevezore.ico
    DEPENDS ${pngs}
    COMMENT "Rendering the Windows icon"
    VERBATIM)

  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/rodevezore.desktop.in name_line ENCODING UTF-8
       REGEX "^Name\\[ja\\]=")
  string(REGEX REPLACE "^Name\\[ja\\]=" "" title "${name_line}")
  if(EDITION STREQUAL "pro")
    string(REPLACE "@RZ_NAME_SUFFIX@" " Pro" title "${title}")
  else()
    string(REPLACE "@RZ_NAME_SUFFIX@" "" title "${title}")
  endif()
  set(RZ_WIN_TITLE "${title}")
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(v ${PROJECT_VERSION_${part}})
    if("${v}" STREQUAL "")
      set(v 0)
    endif()
    set(RZ_WIN_VERSION_${part} ${v})
  endforeach()
  set(RZ_WIN_VERSION_TEXT ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/rodevezore_version.h.in ${out}/rodevezore_version.h
                 @ONLY)

  set(rc ${PROJECT_SOURCE_DIR}/packaging/windows/rodevezore.rc)
  target_sources(${target} PRIVATE ${rc})
  target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${out}>)
  # windres reads the icon and the manifest; the build tool does not see them.
  set_source_files_properties(
    ${rc} PROPERTIES OBJECT_DEPENDS
    "${ico};${out}/rodevezore_version.h;${PROJECT_SOURCE_DIR}/packaging/windows/rodevezore.manifest")
endfunction()
