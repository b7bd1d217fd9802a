# qensub_pytest(NAME FILE [ENVIRONMENT VAR=VALUE...]): a CTest test that runs one pytest file with the
# system's Python 3 (scripts/deps.sh installs Debian's python3-pytest for it).
find_program(QENSUB_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QENSUB_PYTHON3 python3 REQUIRED)

function(qensub_pytest name file)
    cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
    add_test(NAME ${name}
        COMMAND ${QENSUB_PYTHON3} -m pytest -q -p no:cacheprovider --rootdir ${CMAKE_CURRENT_BINARY_DIR}
                --basetemp ${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp ${file})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900
        ENVIRONMENT "QENSUB_SOURCE_DIR=${PROJECT_SOURCE_DIR};QENSUB_BINARY_DIR=${PROJECT_BINARY_DIR};${ARG_ENVIRONMENT}")
endfunction()
