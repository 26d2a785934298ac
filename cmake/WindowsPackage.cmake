# Windows: `cmake --install` lays out the folder that a customer unpacks, and CPack zips it
# (tolvan-uninstall-<version>-win64.zip): the program, the DLLs it loads (Qt's and, with mingw-w64,
# the compiler's runtime and zlib), Qt's platform plug-in, and the licences of what it carries. `--strip` (which CPack
# uses) strips the program and the DLLs. With TOLVAN_SIGN_CERT and TOLVAN_SIGN_KEY in the
# environment of the install, the program is Authenticode-signed with osslsigncode after it is
# stripped (timestamped when TOLVAN_SIGN_TIMESTAMP_URL is set too).

# Where the DLLs are: Qt's own folder, vcpkg's when it built them, and with mingw-w64 the folders
# of the compiler's runtime DLLs and of zlib1.dll.
set(_dll_folders "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
if(VCPKG_INSTALLED_DIR AND VCPKG_TARGET_TRIPLET)
    list(APPEND _dll_folders "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
endif()
if(MINGW)
    foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${_dll}
                        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
            message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${_dll} is")
        endif()
        get_filename_component(_folder "${_path}" DIRECTORY)
        get_filename_component(_folder "${_folder}" REALPATH)
        list(APPEND _dll_folders "${_folder}")
    endforeach()
    list(REMOVE_DUPLICATES _dll_folders)
endif()

# The DLLs that the program and the platform plug-in load, read from their import tables (install's
# own RUNTIME_DEPENDENCIES refuses cross builds, so the same query runs here as install code).
if(MSVC)
    get_filename_component(_linker_folder "${CMAKE_LINKER}" DIRECTORY)
    find_program(TOLVAN_DUMPBIN dumpbin HINTS "${_linker_folder}" REQUIRED)
    set(_dependency_tool "set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL dumpbin)\nset(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${TOLVAN_DUMPBIN}\")")
else()
    set(_dependency_tool "set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)\nset(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")")
endif()
if(CMAKE_CROSSCOMPILING)
    # The system's own DLLs are not here to be found and left out: only the DLLs that travel with
    # the program are followed, by name (in lower case).
    set(_dependency_filters [=[
        PRE_INCLUDE_REGEXES "^qt6[a-z]*\\.dll$" "^lib(stdc\\+\\+-6|gcc_s_seh-1|winpthread-1)\\.dll$" "^zlib1\\.dll$"
        PRE_EXCLUDE_REGEXES ".*"]=])
else()
    # Everything the system itself provides stays out.
    set(_dependency_filters [=[
        PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
        POST_EXCLUDE_REGEXES ".*[/\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\].*"]=])
endif()
set(_deploy [=[
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    @_dependency_tool@
    set(_folders @_dll_folders@)
    if(NOT CMAKE_HOST_WIN32)
        # CMake looks a DLL up by its name in lower case, which a file system that tells letter case
        # apart does not find as Qt6Core.dll: the DLLs are offered under those names as links.
        set(_folders "@CMAKE_CURRENT_BINARY_DIR@/dll-names")
        file(REMOVE_RECURSE "${_folders}")
        file(MAKE_DIRECTORY "${_folders}")
        foreach(_folder @_dll_folders@)
            file(GLOB _dlls "${_folder}/*.dll")
            foreach(_dll IN LISTS _dlls)
                get_filename_component(_name "${_dll}" NAME)
                string(TOLOWER "${_name}" _name)
                if(NOT EXISTS "${_folders}/${_name}")
                    file(CREATE_LINK "${_dll}" "${_folders}/${_name}" SYMBOLIC)
                endif()
            endforeach()
        endforeach()
    endif()
    file(GET_RUNTIME_DEPENDENCIES
        EXECUTABLES "$<TARGET_FILE:tolvan-uninstall>"
        MODULES "$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>"
        RESOLVED_DEPENDENCIES_VAR _resolved
        UNRESOLVED_DEPENDENCIES_VAR _unresolved
        CONFLICTING_DEPENDENCIES_PREFIX _conflicting
        DIRECTORIES ${_folders}
        @_dependency_filters@)
    if(_unresolved OR _conflicting_FILENAMES)
        message(FATAL_ERROR "DLLs of the program not found: ${_unresolved}; found twice: ${_conflicting_FILENAMES}")
    endif()
    set(_files)
    foreach(_dll IN LISTS _resolved)
        get_filename_component(_dll "${_dll}" REALPATH)
        list(APPEND _files "${_dll}")
    endforeach()
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE SHARED_LIBRARY FILES ${_files})
]=])
string(CONFIGURE "${_deploy}" _deploy @ONLY)

install(TARGETS tolvan-uninstall RUNTIME DESTINATION .)
install(CODE "${_deploy}")
# Qt's platform plug-in, which Qt looks for in platforms\ beside the program. The window draws with
# the Fusion style and renders its SVG logos itself: no style, image-format or icon-engine plug-in
# is loaded.
install(FILES "$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>" DESTINATION platforms)
# The licences: the fonts' (they travel inside the program), Qt's (the LGPL 3, which incorporates
# the GPL 3) and, with mingw-w64, the compiler's runtime DLLs' and zlib's.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/assets/licenses/" DESTINATION licenses)
set(_qt_licences "${QT6_INSTALL_PREFIX}/LICENSES/qtbase")
if(EXISTS "${_qt_licences}/LGPL-3.0-only.txt")
    install(FILES "${_qt_licences}/LGPL-3.0-only.txt" DESTINATION licenses RENAME Qt-LGPL-3.0-only.txt)
    install(FILES "${_qt_licences}/GPL-3.0-only.txt" DESTINATION licenses RENAME Qt-GPL-3.0-only.txt)
elseif(EXISTS "${QT6_INSTALL_PREFIX}/share/qtbase/copyright")
    install(FILES "${QT6_INSTALL_PREFIX}/share/qtbase/copyright" DESTINATION licenses RENAME Qt.txt) # vcpkg's
else()
    message(FATAL_ERROR "Qt's licence is not in ${_qt_licences}: the release would ship Qt without it")
endif()
if(MINGW)
    install(FILES "${PROJECT_SOURCE_DIR}/src/app/windows/mingw-w64-runtime.txt" DESTINATION licenses)
endif()

if(MSVC)
    # The C and C++ runtime of Microsoft's compiler, next to the program (no redistributable needed).
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
    include(InstallRequiredSystemLibraries)
endif()

if(CMAKE_STRIP)
    # The DLLs laid out above, stripped as the program is when the install strips.
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            file(GLOB_RECURSE _dlls \"\${CMAKE_INSTALL_PREFIX}/*.dll\")
            foreach(_dll IN LISTS _dlls)
                execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${_dll}\" COMMAND_ERROR_IS_FATAL ANY)
            endforeach()
        endif()
    ")
endif()

# Authenticode, last, so that nothing changes the program after it is signed.
find_program(TOLVAN_OSSLSIGNCODE osslsigncode)
install(CODE "
    if(DEFINED ENV{TOLVAN_SIGN_CERT} OR DEFINED ENV{TOLVAN_SIGN_KEY})
        if(\"\$ENV{TOLVAN_SIGN_CERT}\" STREQUAL \"\" OR \"\$ENV{TOLVAN_SIGN_KEY}\" STREQUAL \"\")
            message(FATAL_ERROR \"Signing needs both TOLVAN_SIGN_CERT and TOLVAN_SIGN_KEY\")
        endif()
        if(NOT EXISTS \"${TOLVAN_OSSLSIGNCODE}\")
            message(FATAL_ERROR \"Signing needs osslsigncode (scripts/install-deps installs it)\")
        endif()
        set(_exe \"\${CMAKE_INSTALL_PREFIX}/tolvan-uninstall.exe\")
        set(_timestamp)
        if(NOT \"\$ENV{TOLVAN_SIGN_TIMESTAMP_URL}\" STREQUAL \"\")
            set(_timestamp -ts \"\$ENV{TOLVAN_SIGN_TIMESTAMP_URL}\")
        endif()
        file(REMOVE \"\${_exe}.signed\")
        execute_process(
            COMMAND \"${TOLVAN_OSSLSIGNCODE}\" sign -certs \"\$ENV{TOLVAN_SIGN_CERT}\" -key \"\$ENV{TOLVAN_SIGN_KEY}\"
                    -h sha256 -n \"TOLVAN Uninstall Utility\" \${_timestamp}
                    -in \"\${_exe}\" -out \"\${_exe}.signed\"
            RESULT_VARIABLE _signed OUTPUT_VARIABLE _output ERROR_VARIABLE _output)
        if(NOT _signed EQUAL 0)
            file(REMOVE \"\${_exe}.signed\")
            message(FATAL_ERROR \"osslsigncode could not sign \${_exe}:\\n\${_output}\")
        endif()
        file(RENAME \"\${_exe}.signed\" \"\${_exe}\")
        message(STATUS \"Signed: \${_exe}\")
    endif()
")

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "TolvanUninstall")
set(CPACK_PACKAGE_VENDOR "Quellmark")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TOLVAN Uninstall Utility")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "tolvan-uninstall-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
