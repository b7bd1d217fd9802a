# Installs the CMake package (find_package(QenSubmission)) and the pkg-config file.
include(CMakePackageConfigHelpers)

install(EXPORT QenSubmissionTargets
    NAMESPACE QenSubmission::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QenSubmission
    COMPONENT development)
configure_package_config_file(cmake/QenSubmissionConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/QenSubmissionConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QenSubmission)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QenSubmissionConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/QenSubmissionConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/QenSubmissionConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QenSubmission
    COMPONENT development)

get_property(platform_libs GLOBAL PROPERTY QENSUB_PLATFORM_LIBS)
set(QENSUB_PC_LIBS "-lQenSubmission")
foreach(lib ${platform_libs})
    string(APPEND QENSUB_PC_LIBS " -lQenPlatform${lib}")
endforeach()
# The prefix is found from the .pc file's own place, so the installed tree can be moved.
file(RELATIVE_PATH QENSUB_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/QenSubmission.pc.in ${CMAKE_CURRENT_BINARY_DIR}/QenSubmission.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QenSubmission.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
