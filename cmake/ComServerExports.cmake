# vxdump_com_server_exports(TARGET LIBRARY_NAME): gives TARGET a module definition file that
# exports the four entry points of an in-process COM server by name, ordinals in alphabetical
# order. On 32-bit they are __stdcall functions, whose symbols carry the bytes of their arguments
# (DllGetClassObject@12): the exports keep the plain names as aliases of those symbols.
function(vxdump_com_server_exports target library)
    set(text "LIBRARY \"${library}\"\nEXPORTS\n")
    set(ordinal 1)
    foreach(entry DllCanUnloadNow:0 DllGetClassObject:12 DllRegisterServer:0
                  DllUnregisterServer:0)
        string(REPLACE ":" ";" parts ${entry})
        list(GET parts 0 name)
        list(GET parts 1 argumentBytes)
        set(symbol "")
        if(CMAKE_SIZEOF_VOID_P EQUAL 4)
            set(symbol " = ${name}@${argumentBytes}")
        endif()
        string(APPEND text "    ${name}${symbol} @${ordinal} PRIVATE\n")
        math(EXPR ordinal "${ordinal} + 1")
    endforeach()
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    file(CONFIGURE OUTPUT ${def} CONTENT "${text}")
    target_sources(${target} PRIVATE ${def})
endfunction()
