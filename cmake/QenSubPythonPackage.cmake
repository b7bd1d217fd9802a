# The Python package qensub (bindings/python) as the CPack component "python", the Debian package
# python3-qensub: the modules in Debian's folder of Python 3 packages, on the runtime package's library.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/qensub DESTINATION lib/python3/dist-packages
    COMPONENT python FILES_MATCHING PATTERN "*.py")
list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "qensub: reports of the submission SDK from Python (on its C interface)")
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qensub)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
