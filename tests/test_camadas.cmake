# cmake -DFONTE=tests -DBINARIO=dir -DCMAKE_DIR=cmake -DGERADOR=Ninja -P test_camadas.cmake
# The layer check both ways: first the script on single includes, then a
# real build that passes and one that fails on a back-include.
cmake_policy(VERSION 3.21)
include(${CMAKE_DIR}/Camadas.cmake)
string(REPLACE ";" "|" camadas "${VELMORA_CAMADAS}")
set(raiz ${BINARIO}/arvore)
file(REMOVE_RECURSE ${raiz})
set(falhas)

# pasta, include, widgets, aceite
set(casos
    "db_local|base/erros.h|0|1"
    "db_online|tuneis/categorias.h|0|0"
    "service|db_local/db_local.h|0|0"
    "service|base/erros.h|0|1"
    "service|tuneis/config_frpc.h|0|0"
    "tuneis|service/servico.h|0|1"
    "db_local|db_online/db_online.h|0|0"
    "tuneis|ui/pagina.h|0|0"
    "ui|tuneis/operacoes.h|0|1"
    "ui|app/main.h|0|0"
    "base|QString|1|1"
    "base|QWidget|1|0"
    "base|QtWidgets/QWidget|1|0"
    "ui|QtWidgets/QWidget|0|1")
file(MAKE_DIRECTORY ${raiz}/widgets)
file(WRITE ${raiz}/widgets/QWidget "")
set(i 0)
foreach(caso IN LISTS casos)
    string(REPLACE "|" ";" c "${caso}")
    list(GET c 0 pasta)
    list(GET c 1 inc)
    list(GET c 2 widgets)
    list(GET c 3 aceite)
    math(EXPR i "${i} + 1")
    set(f ${raiz}/${pasta}/f${i}.cpp)
    file(WRITE ${f} "#include \"${pasta}/proprio.h\"\n#include \"${inc}\"\n")
    set(proibidas "")
    if(widgets)
        set(proibidas ${raiz}/widgets)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -DFONTES=${f} -DPROIBIDAS=${proibidas} "-DCAMADAS=${camadas}"
                        -DRAIZ=${raiz} -P ${CMAKE_DIR}/verificar_camada.cmake
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE erro)
    if(aceite AND NOT rc EQUAL 0)
        list(APPEND falhas "${pasta} including ${inc} was refused: ${erro}")
    elseif(NOT aceite AND rc EQUAL 0)
        list(APPEND falhas "${pasta} including ${inc} was let through")
    endif()
endforeach()

# The build itself, both ways.
foreach(recuar OFF ON)
    set(proj ${BINARIO}/projecto_${recuar})
    file(REMOVE_RECURSE ${proj})
    file(COPY ${FONTE}/camadas/ DESTINATION ${proj}/src)
    if(recuar)
        file(WRITE ${proj}/src/db_online/baixo.cpp "#include \"tuneis/cima.h\"\n\nint baixo() { return cima(); }\n")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${proj}/src -B ${proj}/build -G ${GERADOR}
                        -DVELMORA_CMAKE=${CMAKE_DIR}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE saida ERROR_VARIABLE saida)
    if(NOT rc EQUAL 0)
        list(APPEND falhas "configure (back-include ${recuar}) failed: ${saida}")
        continue()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${proj}/build
                    RESULT_VARIABLE rc OUTPUT_VARIABLE saida ERROR_VARIABLE saida)
    if(recuar AND rc EQUAL 0)
        list(APPEND falhas "the build with a back-include passed")
    elseif(recuar AND NOT saida MATCHES "db_online/baixo.cpp: tuneis/cima.h")
        list(APPEND falhas "the build failed without naming the back-include: ${saida}")
    elseif(NOT recuar AND NOT rc EQUAL 0)
        list(APPEND falhas "the build without a back-include failed: ${saida}")
    endif()
endforeach()

if(falhas)
    string(REPLACE ";" "\n" texto "${falhas}")
    message(FATAL_ERROR "${texto}")
endif()
