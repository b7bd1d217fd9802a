# The defaults of every path build setting, by layout.
#
# QENSUB_LAYOUT=linux (default): persistent state below /var/lib/qensub, the message-port sockets in
# /run/qensub, as the Linux file-system hierarchy has it; an installed build keeps one machine identity
# and endpoint ID across processes. QENSUB_LAYOUT=original: the original platform's paths wherever it has
# one. A setting without an entry for a layout takes the "common" one.
#
# Each setting is declared where it is used with qensub_layout_setting(NAME TYPE "doc"), which makes it a
# cache variable with this table's default. A value set on the command line (-DNAME=...) is kept;
# switching QENSUB_LAYOUT in an existing build folder moves the settings still at the old layout's
# default to the new one's.

set(QENSUB_LAYOUT linux CACHE STRING "Default paths: linux (file-system hierarchy) or original (the original platform)")
set_property(CACHE QENSUB_LAYOUT PROPERTY STRINGS linux original)
if(NOT QENSUB_LAYOUT MATCHES "^(linux|original)$")
    message(FATAL_ERROR "QENSUB_LAYOUT must be linux or original, not '${QENSUB_LAYOUT}'")
endif()

# Persistent state.
set(_qensub_linux_QENSUB_ENDPOINT_FOLDER "/var/lib/qensub/daemon")
set(_qensub_original_QENSUB_ENDPOINT_FOLDER "/Library/Application Support/Qenvale/Daemon")
set(_qensub_common_QENSUB_ENDPOINT_FALLBACK_FOLDER "/var/tmp")
set(_qensub_linux_QENSUB_EMBEDDED_DOMAIN_PATH "/var/lib/qensub/embedded")
set(_qensub_original_QENSUB_EMBEDDED_DOMAIN_PATH "/tmp/EmbeddedDomain/DataStore")
set(_qensub_common_QENSS_STORE_FOLDER "/var/lib/qensub/settings")
set(_qensub_common_QENSUB_ENGINE_STATE_FOLDER "/var/lib/qensub/engine")
set(_qensub_common_QENSUB_ENGINE_SPOOL_FOLDER "/var/lib/qensub/spool")
set(_qensub_common_QENSUB_REGISTRY_FOLDER "/var/lib/qensub/registry")
set(_qensub_common_QENSUB_DATA_SILO_FOLDER "/var/lib/qensub/silo")
# Sockets and what they need while the engine runs.
set(_qensub_common_QENSUB_MESSAGEPORT_FOLDER "/run/qensub")
# Files read only. Linux has no system version property list; its os-release file is read instead.
set(_qensub_common_QENSUB_RANDOM_DEVICE "/dev/random")
set(_qensub_common_QENSUB_SYSTEM_VERSION_FILE "/System/Library/CoreServices/SystemVersion.plist")
set(_qensub_common_QENSUB_OS_RELEASE_FILE "/etc/os-release")
set(_qensub_common_QENSUB_OS_RELEASE_FALLBACK_FILE "/usr/lib/os-release")
set(_qensub_linux_QENSUB_AUTOMATION_FOLDER "/etc/qensub/automation")
set(_qensub_original_QENSUB_AUTOMATION_FOLDER "/Library/Application Support/com.qenvale.automation")
# Who shares the state, and with which modes (octal). The group is a name or a number; a name is looked
# up when the folder is made, and a group that does not exist leaves the folder's group as it is.
set(_qensub_linux_QENSUB_DAEMON_FOLDER_GROUP "qensub")
set(_qensub_original_QENSUB_DAEMON_FOLDER_GROUP "80")
set(_qensub_linux_QENSUB_ENDPOINT_FOLDER_MODE "02770")
set(_qensub_original_QENSUB_ENDPOINT_FOLDER_MODE "0771")
set(_qensub_linux_QENSUB_ENDPOINT_FILE_MODE "0660")
set(_qensub_original_QENSUB_ENDPOINT_FILE_MODE "0771")

# The default of setting name in layout (empty when the table has none).
function(_qensub_layout_default name layout out)
    if(DEFINED _qensub_${layout}_${name})
        set(${out} "${_qensub_${layout}_${name}}" PARENT_SCOPE)
    elseif(DEFINED _qensub_common_${name})
        set(${out} "${_qensub_common_${name}}" PARENT_SCOPE)
    else()
        message(FATAL_ERROR "cmake/QenSubLayout.cmake has no default for ${name}")
    endif()
endfunction()

# qensub_layout_setting(NAME TYPE DOC): the cache variable NAME with the current layout's default.
function(qensub_layout_setting name type doc)
    _qensub_layout_default(${name} ${QENSUB_LAYOUT} value)
    # Build folders made before there were layouts hold the original platform's paths.
    set(applied original)
    if(DEFINED CACHE{QENSUB_LAYOUT_APPLIED})
        set(applied ${QENSUB_LAYOUT_APPLIED})
    endif()
    if(DEFINED CACHE{${name}} AND NOT applied STREQUAL QENSUB_LAYOUT)
        _qensub_layout_default(${name} ${applied} previous)
        if("$CACHE{${name}}" STREQUAL "${previous}")
            set(${name} "${value}" CACHE ${type} "${doc}" FORCE)
        endif()
    endif()
    set(${name} "${value}" CACHE ${type} "${doc}")
endfunction()

# Called once every setting is declared: the layout the cached defaults now follow.
function(qensub_layout_applied)
    set(QENSUB_LAYOUT_APPLIED ${QENSUB_LAYOUT} CACHE INTERNAL "Layout of the cached path defaults")
endfunction()
