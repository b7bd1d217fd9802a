# libQenSubmission.so: the objects of every SDK component, exported symbols marked QENSUB_EXPORT.
get_property(components GLOBAL PROPERTY QENSUB_SDK_COMPONENTS)
set(objects "")
foreach(c ${components})
    list(APPEND objects $<TARGET_OBJECTS:${c}>)
endforeach()

add_library(QenSubmission SHARED ${objects})
add_library(QenSubmission::QenSubmission ALIAS QenSubmission)
set_target_properties(QenSubmission PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/QenSubmission.map)
target_link_options(QenSubmission PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/QenSubmission.map ${QENSUB_NO_UNDEFINED_LINK_FLAG})
target_include_directories(QenSubmission PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(QenSubmission PUBLIC qensub_sdk_deps PRIVATE qensub_sdk_private_deps)

install(TARGETS QenSubmission qensub_sdk_deps EXPORT QenSubmissionTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
qensub_sign(QenSubmission INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/QenSubmission DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)
