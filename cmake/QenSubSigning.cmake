# Code signing of the build's libraries and programs, and the code requirement that the trusted-caller
# check holds them to.
#
# Production: pass QENSUB_SIGNING_CERTIFICATE and QENSUB_SIGNING_KEY (the signer, PEM), and
# QENSUB_SIGNING_ANCHORS (PEM anchor certificates) with QENSUB_SIGNING_COMMON_NAMES (the accepted
# signer names, a CMake list). Without a certificate the build makes a development identity in
# <build>/signing (a CA and a signer, with openssl) and accepts only that signer.
#
# Each signed file gets a detached CMS signature "<file>.sig" beside it in the build tree, and again
# beside the installed copy (install rewrites the file, so it is signed after installing).

set(QENSUB_SIGNING_CERTIFICATE "" CACHE FILEPATH "PEM certificate of the signing identity (empty: a development identity)")
set(QENSUB_SIGNING_KEY "" CACHE FILEPATH "PEM private key of the signing identity")
set(QENSUB_SIGNING_ANCHORS "" CACHE FILEPATH "PEM anchor certificates of the code requirement")
set(QENSUB_SIGNING_COMMON_NAMES "" CACHE STRING "Signer common names the code requirement accepts (a list)")

find_program(QENSUB_OPENSSL_PROGRAM openssl REQUIRED)
set(QENSUB_SIGNING_DIR ${PROJECT_BINARY_DIR}/signing)
file(MAKE_DIRECTORY ${QENSUB_SIGNING_DIR})

function(qensub_openssl)
    execute_process(COMMAND ${QENSUB_OPENSSL_PROGRAM} ${ARGN} WORKING_DIRECTORY ${QENSUB_SIGNING_DIR}
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "openssl ${ARGN} failed: ${errors}")
    endif()
endfunction()

# A development CA and signer, made once per build tree.
function(qensub_make_development_identity)
    set(dir ${QENSUB_SIGNING_DIR})
    if(EXISTS ${dir}/signer.pem AND EXISTS ${dir}/signer.key AND EXISTS ${dir}/ca.pem)
        return()
    endif()
    file(WRITE ${dir}/signer.ext "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    qensub_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem
        -days 3650 -subj "/CN=QenSubmission Development CA"
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign")
    qensub_openssl(req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout signer.key
        -out signer.csr -subj "/CN=${QENSUB_DEVELOPMENT_SIGNER_NAME}")
    qensub_openssl(x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 3650
        -extfile signer.ext -out signer.pem)
    file(CHMOD ${dir}/ca.key ${dir}/signer.key PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

set(QENSUB_DEVELOPMENT_SIGNER_NAME "QenSubmission Development Signer")
if(QENSUB_SIGNING_CERTIFICATE STREQUAL "")
    qensub_make_development_identity()
    set(QENSUB_SIGNER_CERTIFICATE ${QENSUB_SIGNING_DIR}/signer.pem)
    set(QENSUB_SIGNER_KEY ${QENSUB_SIGNING_DIR}/signer.key)
    set(requirement_anchors ${QENSUB_SIGNING_DIR}/ca.pem)
    set(requirement_names "${QENSUB_DEVELOPMENT_SIGNER_NAME}")
else()
    if(QENSUB_SIGNING_KEY STREQUAL "" OR QENSUB_SIGNING_ANCHORS STREQUAL "" OR QENSUB_SIGNING_COMMON_NAMES STREQUAL "")
        message(FATAL_ERROR "QENSUB_SIGNING_CERTIFICATE needs QENSUB_SIGNING_KEY, QENSUB_SIGNING_ANCHORS and QENSUB_SIGNING_COMMON_NAMES")
    endif()
    set(QENSUB_SIGNER_CERTIFICATE ${QENSUB_SIGNING_CERTIFICATE})
    set(QENSUB_SIGNER_KEY ${QENSUB_SIGNING_KEY})
    set(requirement_anchors ${QENSUB_SIGNING_ANCHORS})
    set(requirement_names "${QENSUB_SIGNING_COMMON_NAMES}")
endif()

# The requirement's data form (see platform/Security/include/Security/SecRequirement.h), and a header
# that holds it as bytes for the code that checks signatures.
set(requirement "qensub-requirement 1\n")
foreach(name ${requirement_names})
    string(APPEND requirement "signer ${name}\n")
endforeach()
file(READ ${requirement_anchors} anchors)
string(REPLACE "\r" "" anchors "${anchors}")
string(APPEND requirement "${anchors}")
string(STRIP "${requirement}" requirement)
string(APPEND requirement "\n")
file(WRITE ${QENSUB_SIGNING_DIR}/requirement.txt "${requirement}")
file(READ ${QENSUB_SIGNING_DIR}/requirement.txt requirement_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," requirement_bytes "${requirement_hex}")
file(CONFIGURE OUTPUT ${QENSUB_SIGNING_DIR}/include/QenSubCodeRequirement.h CONTENT
"// Made by the build: the code requirement that signed images of this build meet.
#pragma once

static const unsigned char kQenSubCodeRequirement[] = {@requirement_bytes@};
")

# qensub_sign(TARGET [INSTALL_DESTINATION DIR [COMPONENT NAME]]): signs the target's file after each
# build and, with a destination, its installed copy (in the install component of the target's file, so
# that its package holds the signature).
function(qensub_sign target)
    cmake_parse_arguments(ARG "" "INSTALL_DESTINATION;COMPONENT" "" ${ARGN})
    set(sign ${QENSUB_OPENSSL_PROGRAM} cms -sign -binary -md sha256 -outform DER
        -signer ${QENSUB_SIGNER_CERTIFICATE} -inkey ${QENSUB_SIGNER_KEY})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${sign} -in $<TARGET_FILE:${target}> -out $<TARGET_FILE:${target}>.sig
        VERBATIM)
    if(ARG_INSTALL_DESTINATION)
        set(component "")
        if(ARG_COMPONENT)
            set(component COMPONENT ${ARG_COMPONENT})
        endif()
        string(JOIN " " sign_words ${sign})
        # A library's signature goes into "qensub-signatures" beside it: ldconfig would take a file named
        # like a library in a library folder for one, and complain on every run.
        set(folder \${CMAKE_INSTALL_PREFIX}/${ARG_INSTALL_DESTINATION})
        set(signatures "${folder}")
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            set(signatures "${folder}/qensub-signatures")
        endif()
        install(CODE "
            set(file \"\$ENV{DESTDIR}${folder}/$<TARGET_FILE_NAME:${target}>\")
            set(signature \"\$ENV{DESTDIR}${signatures}/$<TARGET_FILE_NAME:${target}>.sig\")
            get_filename_component(signatures \${signature} DIRECTORY)
            file(MAKE_DIRECTORY \${signatures})
            execute_process(COMMAND ${sign_words} -in \${file} -out \${signature} RESULT_VARIABLE signed)
            if(NOT signed EQUAL 0)
                message(FATAL_ERROR \"signing \${file} failed\")
            endif()" ${component})
    endif()
endfunction()
