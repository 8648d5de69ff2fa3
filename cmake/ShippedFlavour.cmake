# The code that tests link checks the order in which it takes its locks (VXDUMP_LOCK_CHECKS,
# baseclasses/lock_order.h); the shipped module is built without the checks, from copies of the
# same libraries. vxdump_shipped_flavour(TARGET) makes the copy TARGET_shipped of the static
# library TARGET: its sources, settings and links, without VXDUMP_LOCK_CHECKS, and with each
# linked library that has a shipped flavour replaced by that flavour, so that no checked object
# reaches a binary built from shipped ones. Call it once TARGET has all its sources and links,
# and after the shipped flavours of what it links.
function(vxdump_shipped_flavour target)
    set(copy ${target}_shipped)
    get_target_property(sources ${target} SOURCES)
    add_library(${copy} STATIC ${sources})
    foreach(property
            INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
            COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS
            COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS
            COMPILE_FEATURES INTERFACE_COMPILE_FEATURES
            LINK_OPTIONS INTERFACE_LINK_OPTIONS
            LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(values ${target} ${property})
        if(NOT values)
            continue()
        endif()
        list(REMOVE_ITEM values VXDUMP_LOCK_CHECKS)
        set(shipped "")
        foreach(value IN LISTS values)
            # A static library's private links reach its consumers as $<LINK_ONLY:name>.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" name "${value}")
            if(TARGET "${name}_shipped")
                string(REPLACE "${name}" "${name}_shipped" value "${value}")
            endif()
            list(APPEND shipped "${value}")
        endforeach()
        set_property(TARGET ${copy} PROPERTY ${property} "${shipped}")
    endforeach()
endfunction()
