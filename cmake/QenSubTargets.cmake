# Compiler settings shared by every target, and the helpers that define the project's libraries.

add_library(qensub_warnings INTERFACE)
target_compile_options(qensub_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    -Wno-multichar) # four-character codes such as 'HTTP' are the platform's idiom
if(QENSUB_WERROR)
    target_compile_options(qensub_warnings INTERFACE -Werror)
endif()

# QENSUB_SANITIZE is true in both sanitizer builds; its value picks the sanitizers.
if(QENSUB_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(QENSUB_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # The folder of the tsan test preset's log_path: every test process writes its reports there.
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/tsan-reports)
elseif(QENSUB_SANITIZE)
    message(FATAL_ERROR "QENSUB_SANITIZE must be OFF, address or thread, not '${QENSUB_SANITIZE}'")
endif()

# Fuzz builds instrument every library for coverage, so the fuzzers see into the code they drive.
if(QENSUB_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# Shared libraries must resolve every symbol, except under clang's sanitizers, whose runtime is linked
# into the executables only.
set(QENSUB_NO_UNDEFINED_LINK_FLAG "-Wl,--no-undefined")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (QENSUB_SANITIZE OR QENSUB_BUILD_FUZZERS))
    set(QENSUB_NO_UNDEFINED_LINK_FLAG "")
endif()

# qensub_platform_library(NAME [DEPS ...]): a shared stand-in library built from platform/NAME/src,
# with its public headers under platform/NAME/include.
function(qensub_platform_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/src/*.cpp)
    add_library(${name} SHARED ${sources})
    add_library(QenSubmission::${name} ALIAS ${name})
    set_target_properties(${name} PROPERTIES
        OUTPUT_NAME "QenPlatform${name}"
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR})
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/${name}/include>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/QenSubmission/platform>)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${name}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE qensub_warnings ${ARG_PRIVATE_DEPS})
    install(TARGETS ${name} EXPORT QenSubmissionTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
    install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${name}/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/QenSubmission/platform COMPONENT development)
    qensub_sign(${name} INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
    set_property(GLOBAL APPEND PROPERTY QENSUB_PLATFORM_LIBS ${name})
endfunction()

# qensub_test(NAME DIR LIBS...): one GoogleTest program made of every *.cpp in tests/DIR.
function(qensub_test name dir)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARGN} qensub_test_support GTest::gtest_main GTest::gmock qensub_warnings)
    qensub_sign(${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QENSUB_SOURCE_DIR=${PROJECT_SOURCE_DIR};QENSUB_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# qensub_sdk_component(NAME): the object library of one SDK subsystem folder; every component
# ends up in the one shared library libQenSubmission.so (see cmake/QenSubSDK.cmake).
function(qensub_sdk_component name)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(QenSubmission_${name} OBJECT ${sources})
    target_compile_definitions(QenSubmission_${name} PRIVATE QENSUB_BUILDING_LIBRARY)
    target_include_directories(QenSubmission_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(QenSubmission_${name} PRIVATE qensub_sdk_deps qensub_sdk_private_deps qensub_warnings)
    set_property(GLOBAL APPEND PROPERTY QENSUB_SDK_COMPONENTS QenSubmission_${name})
endfunction()

# qensub_c_program(TARGET): a program written in C99 against the C interface. Under clang's
# sanitizers it links through the C++ driver, which alone brings the C++ parts of their runtimes that
# the library needs.
function(qensub_c_program target)
    set_target_properties(${target} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
    target_link_libraries(${target} PRIVATE QenSubmission qensub_warnings)
    if(CMAKE_C_COMPILER_ID MATCHES "Clang" AND (QENSUB_SANITIZE OR QENSUB_BUILD_FUZZERS))
        set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
    endif()
endfunction()
