# Installing Rombel, and the Debian package. Included from the top CMakeLists.txt
# once the app and the plug-in targets exist.
#
# One build installs two ways:
#   cmake --install build/release --prefix ~/.local
#       for the user who installs: the app (velmora-rombel) and the rombel tool in
#       <prefix>/bin, the menu entry, icons, AppStream data and man pages under
#       <prefix>/share, and the plug-ins in ~/.vst3 and ~/.lv2, where hosts look
#       for one user's plug-ins.
#   cpack --config build/release/CPackConfig.cmake        (scripts/package)
#       a Debian package for every user of the machine: the same files under /usr,
#       the plug-ins in /usr/lib/vst3 and /usr/lib/lv2, Debian's copyright file and
#       changelog, and nothing in anyone's home.
# Install components keep the two apart: "app" is in both, "user_plugins" only in
# the first; "system_plugins" and "debian" are left out of a plain install and are
# what the package adds. The package holds these components only: an install rule
# elsewhere that names none of them installs for users but is not packaged.

set(rombel_packaging_dir "${CMAKE_CURRENT_LIST_DIR}")
set(rombel_packaging_out "${CMAKE_CURRENT_BINARY_DIR}/packaging")
set(ROMBEL_ICON_SIZES 16 22 24 32 48 64 128 256)

# Debian installs man pages and changelogs compressed; -n keeps the file's name
# and time out of the archive, so the same text gives the same bytes.
set(rombel_compressed)
foreach(doc velmora-rombel.1 rombel.1 changelog:changelog.Debian)
    string(REPLACE ":" ";" names "${doc}")
    list(GET names 0 source)
    list(GET names -1 target)
    add_custom_command(OUTPUT "${rombel_packaging_out}/${target}.gz"
        COMMAND sh -c "gzip -9n -c \"\$1\" > \"\$2\"" gzip
                "${rombel_packaging_dir}/${source}" "${rombel_packaging_out}/${target}.gz"
        DEPENDS "${rombel_packaging_dir}/${source}"
        COMMENT "Compressing ${source}"
        VERBATIM)
    list(APPEND rombel_compressed "${rombel_packaging_out}/${target}.gz")
endforeach()
file(MAKE_DIRECTORY "${rombel_packaging_out}")
add_custom_target(rombel_compressed_docs ALL DEPENDS ${rombel_compressed})

# Files copied by install(PROGRAMS/DIRECTORY) are not stripped by CMake the way
# install(TARGETS) is: do it here, as Debian's dh_strip does, when the install
# asks for it (cmake --install --strip, and CPack).
function(rombel_install_strip component glob)  # [EXCLUDE_FROM_ALL]
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            file(GLOB_RECURSE stripped LIST_DIRECTORIES false \"\$ENV{DESTDIR}${glob}\")
            foreach(file IN LISTS stripped)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                        --strip-unneeded \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()" COMPONENT ${component} ${ARGN})
endfunction()

# --- app: the desktop app and what a desktop shows of it, in both installs.
# The command has no space in it, unlike the built file's name.
install(PROGRAMS "$<TARGET_FILE:Rombel_Standalone>" DESTINATION bin RENAME velmora-rombel COMPONENT app)
rombel_install_strip(app "\${CMAKE_INSTALL_PREFIX}/bin/velmora-rombel")
install(FILES "${rombel_packaging_dir}/velmora-rombel.desktop" DESTINATION share/applications COMPONENT app)
install(FILES "${rombel_packaging_dir}/org.velmora.Rombel.metainfo.xml" DESTINATION share/metainfo COMPONENT app)
install(FILES "${rombel_packaging_dir}/icons/velmora-rombel.svg"
        DESTINATION share/icons/hicolor/scalable/apps COMPONENT app)
foreach(size IN LISTS ROMBEL_ICON_SIZES)
    install(FILES "${rombel_packaging_dir}/icons/velmora-rombel-${size}.png"
            DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME velmora-rombel.png COMPONENT app)
endforeach()
install(FILES "${rombel_packaging_out}/velmora-rombel.1.gz" DESTINATION share/man/man1 COMPONENT app)

# The command-line tool, where the build has one. It may be defined after this
# file is read, so its rules wait for the end of the top directory, and so does
# rombel_package_files: everything the package holds (scripts/package builds it).
add_custom_target(rombel_package_files)
add_dependencies(rombel_package_files Rombel_Standalone rombel_compressed_docs)
function(rombel_install_tool)
    if(TARGET rombel)
        install(TARGETS rombel RUNTIME DESTINATION bin COMPONENT app)
        install(FILES "${rombel_packaging_out}/rombel.1.gz" DESTINATION share/man/man1 COMPONENT app)
        add_dependencies(rombel_package_files rombel)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL rombel_install_tool)

# The app's window icon: the same picture, which the app hands to its window
# itself (on Linux the framework's ICON_BIG reaches no window). The plug-ins
# live in their hosts' windows and do without it.
juce_add_binary_data(rombel_icon_data
    HEADER_NAME RombelIcon.h
    NAMESPACE RombelIcon
    SOURCES "${rombel_packaging_dir}/icons/velmora-rombel-256.png")
target_link_libraries(Rombel_Standalone PRIVATE rombel_icon_data)

# --- the plug-in bundles: in the installing user's ~/.vst3 and ~/.lv2 (read at
# install time, so a build folder configured by another user still works), or
# under <prefix>/lib for every user.
foreach(format IN LISTS ROMBEL_FORMATS)
    if(format STREQUAL "Standalone")
        continue()
    endif()
    add_dependencies(rombel_package_files Rombel_${format})
    get_target_property(bundle Rombel_${format} JUCE_PLUGIN_ARTEFACT_FILE)
    get_filename_component(bundle_name "${bundle}" NAME)
    string(TOLOWER "${format}" ext)

    set(dest "${ROMBEL_${format}_INSTALL_DIR}")
    if(NOT dest)
        set(dest "\$ENV{HOME}/.${ext}")
    endif()
    install(CODE "file(INSTALL DESTINATION \"${dest}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS FILES \"${bundle}\")"
            COMPONENT user_plugins)

    # A plug-in is loaded, never run: its library needs no execute bit.
    install(DIRECTORY "${bundle}" DESTINATION lib/${ext} COMPONENT system_plugins EXCLUDE_FROM_ALL
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
    rombel_install_strip(system_plugins "\${CMAKE_INSTALL_PREFIX}/lib/${ext}/${bundle_name}/*.so" EXCLUDE_FROM_ALL)
endforeach()

# --- debian: what Debian's policy asks of every package.
install(FILES "${rombel_packaging_dir}/copyright" "${rombel_packaging_out}/changelog.Debian.gz"
        DESTINATION share/doc/velmora-rombel COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES "${rombel_packaging_dir}/lintian-overrides" DESTINATION share/lintian/overrides
        RENAME velmora-rombel COMPONENT debian EXCLUDE_FROM_ALL)

# --- the package. Its version and name follow Debian's rules:
# velmora-rombel_<version>-<revision>_<architecture>.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-rombel)
set(CPACK_PACKAGE_VENDOR velmora)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};Rombel;app;/"
    "${CMAKE_BINARY_DIR};Rombel;system_plugins;/"
    "${CMAKE_BINARY_DIR};Rombel;debian;/")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "velmora <rombel@velmora.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The libraries the binaries link come from dpkg-shlibdeps. The framework opens
# its X11 libraries at run time instead (dlopen), where shlibdeps cannot see
# them: the window needs libX11 and libXext; cursors, several screens and
# scaling use the others when they are there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
# JACK is loaded at run time too, and only when the musician picks it; ALSA
# works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | jack-daemon | pipewire-jack, libxcursor1, libxinerama1, libxrandr2")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drum machine with synthesized drums and a two-bar loop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "velmora Rombel is a small drum machine: ten synthesized drums (kick, snare,
clap, closed and open hi-hat, three toms, crash and ride), a two-bar loop that
you record into as you play or program on a 32-step grid, a metronome and a
master volume. It plays through JACK or ALSA, from the mouse, the computer
keyboard or a MIDI controller.

The same instrument is installed as VST3 and LV2 plug-ins, which digital audio
workstations find without any set-up.")
include(CPack)
