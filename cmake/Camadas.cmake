# The layers, bottom first: a folder includes its own headers and those of
# the folders its entry lists, nothing above it. velmora_base is base to
# tuneis, velmora_ui is ui, app/main.cpp sits on top of all.
set(VELMORA_CAMADAS
    "base:"
    "db_local:base"
    "db_online:base"
    "service:base"
    "tuneis:base,db_local,db_online,service"
    "ui:base,db_local,db_online,service,tuneis"
    "app:base,db_local,db_online,service,tuneis,ui")
set(VELMORA_CAMADA_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/verificar_camada.cmake)

# Fails the build when a source of alvo includes a header of a folder above
# its own; SEM_WIDGETS: also when it includes Qt Gui or Qt Widgets.
function(velmora_camadas alvo)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SEM_WIDGETS" "" "")
    get_target_property(fontes ${alvo} SOURCES)
    get_target_property(pasta ${alvo} SOURCE_DIR)
    set(caminhos)
    foreach(f IN LISTS fontes)
        if(NOT IS_ABSOLUTE "${f}")
            set(f "${pasta}/${f}")
        endif()
        list(APPEND caminhos "${f}")
    endforeach()
    set(proibidas)
    if(arg_SEM_WIDGETS)
        foreach(modulo Gui Widgets)
            get_target_property(dirs Qt6::${modulo} INTERFACE_INCLUDE_DIRECTORIES)
            foreach(d IN LISTS dirs)
                if(d MATCHES "/Qt${modulo}$")
                    list(APPEND proibidas "${d}")
                endif()
            endforeach()
        endforeach()
    endif()
    set(marca ${CMAKE_CURRENT_BINARY_DIR}/${alvo}_camada.ok)
    string(REPLACE ";" "|" lista_fontes "${caminhos}")
    string(REPLACE ";" "|" lista_proibidas "${proibidas}")
    string(REPLACE ";" "|" lista_camadas "${VELMORA_CAMADAS}")
    add_custom_command(OUTPUT ${marca}
        COMMAND ${CMAKE_COMMAND} "-DFONTES=${lista_fontes}" "-DPROIBIDAS=${lista_proibidas}"
            "-DCAMADAS=${lista_camadas}" -DRAIZ=${PROJECT_SOURCE_DIR} -DMARCA=${marca} -P ${VELMORA_CAMADA_SCRIPT}
        DEPENDS ${caminhos} ${VELMORA_CAMADA_SCRIPT} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        COMMENT "Checking the includes of ${alvo} against the layers"
        VERBATIM)
    add_custom_target(${alvo}_camada DEPENDS ${marca})
    add_dependencies(${alvo} ${alvo}_camada)
endfunction()
