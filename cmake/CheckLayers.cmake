# cmake -DAPP_DIR=<app/> -P CheckLayers.cmake: fails when a file of a layer below the session
# (app/base/, app/card/) includes a header of the session, of the command line or of the
# window, by any path. The include directories already stop <Header.h> and "Header.h"; this
# also stops "../session/Header.h", which they would let through.
foreach(layer IN ITEMS base card)
    file(GLOB sources "${APP_DIR}/${layer}/*.h" "${APP_DIR}/${layer}/*.cpp")
    set(above session cli gui)
    if(layer STREQUAL "base")
        list(APPEND above card)
    endif()

    set(headers)
    foreach(folder IN LISTS above)
        file(GLOB_RECURSE found RELATIVE "${APP_DIR}/${folder}" "${APP_DIR}/${folder}/*.h")
        foreach(header IN LISTS found)
            get_filename_component(name "${header}" NAME)
            list(APPEND headers "${name}")
        endforeach()
    endforeach()

    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
        foreach(line IN LISTS includes)
            foreach(header IN LISTS headers)
                string(REPLACE "." "\\." pattern "${header}")
                if(line MATCHES "[<\"/]${pattern}[>\"]")
                    message(SEND_ERROR "${source}: ${line}: app/${layer}/ lies below what ${header} belongs to")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()
