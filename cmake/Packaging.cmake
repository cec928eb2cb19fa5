# The Debian package, made by CPack from what "cmake --install" installs (scripts/package
# runs "cpack -G DEB" in the build folder), and the files that Debian wants beside it.

include(GNUInstallDirs)

set(QEV_DEB_PACKAGE_NAME "qevformatconverter")   # Debian's package names are lower case
set(QEV_MAINTAINER "QEV <qev@users.noreply.github.com>")
set(QEV_HOMEPAGE "https://github.com/qev/QevFormatConverter")

# Every file that "cmake --install" needs built besides the program.
add_custom_target(QevInstallData ALL)

# Installs file (in the binary folder) compressed, as Debian wants manual pages and
# changelogs: gzip -9, and -n so that the file holds no time and is the same on every build.
function(qev_install_gzipped file destination)
    add_custom_command(
        OUTPUT "${file}.gz"
        COMMAND gzip -9 -n -k -f "${file}"
        DEPENDS "${file}"
        VERBATIM)
    get_filename_component(name "${file}" NAME)
    string(MAKE_C_IDENTIFIER "qev_gzip_${name}" target)
    add_custom_target(${target} DEPENDS "${file}.gz")
    add_dependencies(QevInstallData ${target})
    install(FILES "${file}.gz" DESTINATION "${destination}")
endfunction()

# The copyright file and the changelog, where Debian looks for them.
set(QEV_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/${QEV_DEB_PACKAGE_NAME}")
install(FILES "${CMAKE_SOURCE_DIR}/resources/debian/copyright" DESTINATION "${QEV_DOC_DIR}")
configure_file("${CMAKE_SOURCE_DIR}/resources/debian/changelog" debian/changelog COPYONLY)
qev_install_gzipped("${CMAKE_BINARY_DIR}/debian/changelog" "${QEV_DOC_DIR}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${QEV_DEB_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "QEV")
set(CPACK_PACKAGE_CONTACT "${QEV_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QEV_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert audio files into plain WAV files with FFmpeg")
set(CPACK_PACKAGE_DESCRIPTION_FILE "${CMAKE_SOURCE_DIR}/resources/debian/description")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Stripped by cmake/DebianStrip.cmake rather than CPACK_STRIP_FILES, whose plain strip
# leaves the .comment section in.
set(CPACK_STRIP_COMMAND "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/DebianStrip.cmake")
# The package is made from the program and QevInstallData alone (scripts/package builds
# them), so the install does not build every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The libraries the program links come from dpkg-shlibdeps; what it runs and draws with
# is named here: FFmpeg converts, WenQuanYi Micro Hei draws every text, and zenity shows
# the file chooser of the + button.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, fonts-wqy-microhei")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity")

include(CPack)
