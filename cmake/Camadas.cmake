# The base layer must not reach the widgets: a source of it that includes a
# header of Qt Gui, Qt Widgets or of ui/ fails the build.
set(VELMORA_CAMADA_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/verificar_camada.cmake)

function(velmora_sem_widgets alvo)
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
    foreach(modulo Gui Widgets)
        get_target_property(dirs Qt6::${modulo} INTERFACE_INCLUDE_DIRECTORIES)
        foreach(d IN LISTS dirs)
            if(d MATCHES "/Qt${modulo}$")
                list(APPEND proibidas "${d}")
            endif()
        endforeach()
    endforeach()
    set(marca ${CMAKE_CURRENT_BINARY_DIR}/${alvo}_camada.ok)
    string(REPLACE ";" "|" lista_fontes "${caminhos}")
    string(REPLACE ";" "|" lista_proibidas "${proibidas}")
    add_custom_command(OUTPUT ${marca}
        COMMAND ${CMAKE_COMMAND} "-DFONTES=${lista_fontes}" "-DPROIBIDAS=${lista_proibidas}"
            -DMARCA=${marca} -P ${VELMORA_CAMADA_SCRIPT}
        DEPENDS ${caminhos} ${VELMORA_CAMADA_SCRIPT}
        COMMENT "Checking that ${alvo} includes no widgets"
        VERBATIM)
    add_custom_target(${alvo}_camada DEPENDS ${marca})
    add_dependencies(${alvo} ${alvo}_camada)
endfunction()
