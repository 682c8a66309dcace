# Installs the build in BUILD_DIR into the staging folder STAGE (prefix /usr)
# and checks that exactly the expected files arrive, that the desktop entry
# names the installed program and icon, and that the manual pages, the
# changelog and the copyright file are in the form Debian wants.
#   cmake -DBUILD_DIR=... -DSTAGE=... -P check_install.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${STAGE})
set(ENV{DESTDIR} ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 240)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(expected
    usr/bin/drive-setup
    usr/bin/drive-sim
    usr/share/applications/drive-setup.desktop
    usr/share/doc/drive-setup/60-drive-setup.rules
    usr/share/doc/drive-setup/README.md
    usr/share/doc/drive-setup/changelog.gz
    usr/share/doc/drive-setup/copyright
    usr/share/icons/hicolor/256x256/apps/drive-setup.png
    usr/share/icons/hicolor/48x48/apps/drive-setup.png
    usr/share/icons/hicolor/scalable/apps/drive-setup.svg
    usr/share/man/man1/drive-setup.1.gz
    usr/share/man/man1/drive-sim.1.gz)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed_lines "${installed}")
  string(REPLACE ";" "\n  " expected_lines "${expected}")
  message(FATAL_ERROR "installed:\n  ${installed_lines}\nexpected:\n  ${expected_lines}")
endif()

foreach(program drive-setup drive-sim)
  execute_process(COMMAND test -x ${STAGE}/usr/bin/${program} RESULT_VARIABLE not_executable)
  if(not_executable)
    message(FATAL_ERROR "usr/bin/${program} is not executable")
  endif()
endforeach()

file(STRINGS ${STAGE}/usr/share/applications/drive-setup.desktop entry ENCODING UTF-8)
foreach(line "Name=驱动器参数设定" "Exec=drive-setup" "Icon=drive-setup" "Terminal=false" "Type=Application")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the desktop entry has no line ${line}")
  endif()
endforeach()
if(NOT entry MATCHES "GenericName=[A-Za-z]")
  message(FATAL_ERROR "the desktop entry has no English generic name")
endif()

file(READ ${STAGE}/usr/share/icons/hicolor/scalable/apps/drive-setup.svg svg)
if(NOT svg MATCHES "^<\\?xml.*<svg .*</svg>")
  message(FATAL_ERROR "the scalable icon is no SVG document")
endif()
foreach(size 48 256)
  file(READ ${STAGE}/usr/share/icons/hicolor/${size}x${size}/apps/drive-setup.png png LIMIT 24 HEX)
  # PNG signature, then the IHDR chunk whose width and height are the size.
  string(SUBSTRING "${png}" 32 16 dimensions)
  math(EXPR want_hex "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" want_hex ${want_hex})
  string(LENGTH ${want_hex} digits)
  math(EXPR pad "8 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  set(want "${zeros}${want_hex}${zeros}${want_hex}")
  string(TOLOWER "${want}" want)
  if(NOT png MATCHES "^89504e470d0a1a0a" OR NOT dimensions STREQUAL want)
    message(FATAL_ERROR "the ${size}x${size} icon is not a PNG of that size (${png})")
  endif()
endforeach()

# The compressed documents as Debian wants them (gzip -9n): no file name and
# no time stamp in the header, and the flag of the most compression. Each
# manual page is the one of its program.
foreach(document doc/drive-setup/changelog.gz man/man1/drive-setup.1.gz man/man1/drive-sim.1.gz)
  file(READ ${STAGE}/usr/share/${document} header LIMIT 9 HEX)
  if(NOT header STREQUAL "1f8b08000000000002")
    message(FATAL_ERROR "${document} is not compressed with gzip -9n (header ${header})")
  endif()
endforeach()
foreach(program drive-setup drive-sim)
  execute_process(COMMAND gzip -dc ${STAGE}/usr/share/man/man1/${program}.1.gz
                  RESULT_VARIABLE result OUTPUT_VARIABLE page ERROR_VARIABLE page TIMEOUT 60)
  string(TOUPPER ${program} title)
  if(NOT result EQUAL 0 OR NOT page MATCHES "^\\.TH ${title} 1 ")
    message(FATAL_ERROR "man1/${program}.1.gz is not the manual page of ${program}:\n${page}")
  endif()
endforeach()

file(READ ${STAGE}/usr/share/doc/drive-setup/copyright copyright)
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
   OR NOT copyright MATCHES "\nLicense: GPL-3.0-or-later\n"
   OR NOT copyright MATCHES "/usr/share/common-licenses/GPL-3\"")
  message(FATAL_ERROR "the copyright file is not the machine-readable one under GPL-3.0-or-later:\n${copyright}")
endif()

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${STAGE}/usr/share/applications/drive-setup.desktop
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate:\n${output}")
  endif()
endif()
file(REMOVE_RECURSE ${STAGE})
message(STATUS "install layout as expected")
