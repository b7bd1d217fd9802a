# Debian packages of an installed build (`make package`, CPack's DEB generator), one per component:
#   runtime      libqensubmission0     the shared libraries (versioned SONAME) and their signatures
#   development  libqensubmission-dev  headers, CMake package, pkg-config file, the unversioned links
#   tools        qensub                the command-line client
#   engine       qensub-engine         the engine with its systemd service and socket units, sysusers and
#                                      tmpfiles entries
#   python       python3-qensub        the Python package (cmake/QenSubPythonPackage.cmake)
# The packages install below /usr; the state folders come from the layout's settings.

set(QENSUB_PACKAGE_PREFIX /usr)
set(QENSUB_PACKAGE_BINDIR ${QENSUB_PACKAGE_PREFIX}/${CMAKE_INSTALL_BINDIR})
set(QENSUB_PACKAGE_STATE_DIR /var/lib/qensub) # the unit's StateDirectory=qensub
set(QENSUB_PACKAGE_SYSUSERS_FILE ${QENSUB_PACKAGE_PREFIX}/lib/sysusers.d/qensub.conf)
set(QENSUB_PACKAGE_TMPFILES_FILE ${QENSUB_PACKAGE_PREFIX}/lib/tmpfiles.d/qensub.conf)
# What the engine writes, beside its StateDirectory; "-": a folder that is missing is no error.
set(QENSUB_PACKAGE_WRITABLE_PATHS "")
foreach(folder "${QENSS_STORE_FOLDER}" "${QENSUB_ENDPOINT_FOLDER}" "${QENSUB_ENGINE_STATE_FOLDER}"
               "${QENSUB_ENGINE_SPOOL_FOLDER}" "${QENSUB_MESSAGEPORT_FOLDER}")
    string(APPEND QENSUB_PACKAGE_WRITABLE_PATHS " \"-${folder}\"")
endforeach()
string(STRIP "${QENSUB_PACKAGE_WRITABLE_PATHS}" QENSUB_PACKAGE_WRITABLE_PATHS)

# A build given a signing identity makes the packaged engine accept only senders it signed.
set(QENSUB_PACKAGE_ENGINE_OPTIONS "")
if(QENSUB_SIGNING_CERTIFICATE)
    set(QENSUB_PACKAGE_ENGINE_OPTIONS " --signed-senders")
endif()

set(_qensub_packaging ${PROJECT_BINARY_DIR}/packaging)
foreach(file qensub-engine.service qensub-engine.socket qensub.sysusers qensub.tmpfiles postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${file}.in ${_qensub_packaging}/${file} @ONLY)
endforeach()

# The engine's files go only with the engine.
if(TARGET qensub-engine)
    install(FILES ${_qensub_packaging}/qensub-engine.service ${_qensub_packaging}/qensub-engine.socket
        DESTINATION lib/systemd/system COMPONENT engine)
    install(FILES ${_qensub_packaging}/qensub.sysusers DESTINATION lib/sysusers.d RENAME qensub.conf
        COMPONENT engine)
    install(FILES ${_qensub_packaging}/qensub.tmpfiles DESTINATION lib/tmpfiles.d RENAME qensub.conf
        COMPONENT engine)
endif()

# The manual pages, compressed as Debian installs them.
set(_qensub_man_pages qensub.1 tools)
if(TARGET qensub-engine)
    list(APPEND _qensub_man_pages qensub-engine.8 engine)
endif()
set(_qensub_man_outputs "")
while(_qensub_man_pages)
    list(POP_FRONT _qensub_man_pages page component)
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
    set(compressed ${_qensub_packaging}/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${compressed}
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
    list(APPEND _qensub_man_outputs ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endwhile()
add_custom_target(qensub_man_pages ALL DEPENDS ${_qensub_man_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qensubmission)
set(CPACK_PACKAGE_VENDOR "QenSubmission")
set(CPACK_PACKAGE_CONTACT "QenSubmission developers <dev@qensub.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Submission SDK: builds, shapes, stores and sends reports to collection servers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${QENSUB_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
if(TARGET qensub-engine)
    list(APPEND CPACK_COMPONENTS_ALL engine)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on Debian's libraries from dpkg-shlibdeps; those on our own packages from the components.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/platform)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "The SDK's shared libraries and the platform stand-ins they use")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqensubmission${PROJECT_VERSION_MAJOR})
# A shlibs file, so that the packages built on the SDK depend on this one through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Headers, CMake package and pkg-config file of the SDK")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqensubmission-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# What the installed headers and the CMake package need to build a client.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libboost-dev, libxml2-dev, pkg-config")

set(CPACK_COMPONENT_TOOLS_DESCRIPTION "qensub: builds, inspects and sends submissions")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qensub)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)

set(CPACK_COMPONENT_ENGINE_DESCRIPTION "qensub-engine: queues the submissions of local products and delivers them")
set(CPACK_COMPONENT_ENGINE_DEPENDS runtime)
set(CPACK_DEBIAN_ENGINE_PACKAGE_NAME qensub-engine)
set(CPACK_DEBIAN_ENGINE_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ENGINE_PACKAGE_RECOMMENDS systemd)
set(CPACK_DEBIAN_ENGINE_PACKAGE_CONTROL_EXTRA
    ${_qensub_packaging}/postinst ${_qensub_packaging}/prerm ${_qensub_packaging}/postrm)
set(CPACK_DEBIAN_ENGINE_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(cmake/QenSubPythonPackage.cmake)
include(CPack)
