# Windows: `cmake --install` lays out a folder that runs on its own (the program, the DLLs it
# needs, Qt's plug-ins through windeployqt, the fonts' licences), and CPack zips that folder.

# Where the DLLs of Qt and of the other libraries are: Qt's own folder, and vcpkg's when it built them.
set(TOLVAN_DLL_FOLDERS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
if(VCPKG_INSTALLED_DIR AND VCPKG_TARGET_TRIPLET)
    list(APPEND TOLVAN_DLL_FOLDERS "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
endif()

install(TARGETS tolvan-uninstall
    RUNTIME DESTINATION .
    RUNTIME_DEPENDENCIES
        # Everything the system itself provides stays out.
        PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
        POST_EXCLUDE_REGEXES ".*[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\].*"
        DIRECTORIES ${TOLVAN_DLL_FOLDERS})

if(TARGET Qt6::windeployqt)
    set(TOLVAN_WINDEPLOYQT "$<TARGET_FILE:Qt6::windeployqt>")
else()
    find_program(TOLVAN_WINDEPLOYQT windeployqt
        HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${QT6_INSTALL_PREFIX}/tools/Qt6/bin" REQUIRED)
endif()
# Qt's platform, style, image-format and icon-engine plug-ins (the SVG ones among them).
install(CODE "
    execute_process(
        COMMAND \"${TOLVAN_WINDEPLOYQT}\" --release --no-translations --no-compiler-runtime
                --no-system-d3d-compiler --no-opengl-sw
                --dir \"\${CMAKE_INSTALL_PREFIX}\" \"\${CMAKE_INSTALL_PREFIX}/tolvan-uninstall.exe\"
        COMMAND_ERROR_IS_FATAL ANY)
")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/assets/licenses/" DESTINATION licenses)

# The C and C++ runtime of the compiler, next to the program (no separate redistributable needed).
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
include(InstallRequiredSystemLibraries)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME "TolvanUninstall")
set(CPACK_PACKAGE_VENDOR "Quellmark")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TOLVAN Uninstall Utility")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "tolvan-uninstall-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
