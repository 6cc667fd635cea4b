# Compile time: the Qt and standard headers take half of each file's, the
# rest is the file's own code. The libraries compile a few files at a time
# as one (unity build), so each batch parses the headers once; the tests,
# one file per executable, share precompiled headers instead, one set per
# layer, reused by every test whose flags match the owner's. Files still
# include what they use: VELMORA_UNIDADE=OFF VELMORA_PCH=OFF checks that.
include_guard(GLOBAL)
option(VELMORA_PCH "Precompile the Qt and standard headers of the tests" ON)
option(VELMORA_UNIDADE "Compile the libraries' files in batches (unity build)" ON)
option(VELMORA_TESTES_O0 "Compile the tests' own code unoptimised in optimised builds" ON)

set(VELMORA_PCH_STD <algorithm> <atomic> <chrono> <condition_variable> <functional> <future> <map> <memory>
    <mutex> <optional> <set> <thread> <utility> <vector>)

# velmora_unidade(TARGET): TARGET's files compile in batches.
function(velmora_unidade alvo)
    if(VELMORA_UNIDADE)
        set_target_properties(${alvo} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
endfunction()

# velmora_pch(TARGET TESTES|TESTES_UI): TARGET precompiles the tests' set,
# with the window's headers or without. Named headers, not whole modules:
# a larger set costs every file that loads it.
function(velmora_pch alvo conjunto)
    if(NOT VELMORA_PCH)
        return()
    endif()
    # <QtTest> brings all of Qt Core; every test includes it.
    set(lista <QtTest> <QSqlDatabase> <QSqlError> <QSqlQuery> <QTcpServer> <QTcpSocket>)
    if(conjunto STREQUAL "TESTES_UI")
        list(APPEND lista <QApplication> <QComboBox> <QDialogButtonBox> <QHeaderView> <QLabel> <QLineEdit>
            <QPlainTextEdit> <QPushButton> <QScrollBar> <QSpinBox> <QStackedWidget> <QTableWidget> <QWidget>)
    elseif(NOT conjunto STREQUAL "TESTES")
        message(FATAL_ERROR "velmora_pch: unknown set ${conjunto}")
    endif()
    target_precompile_headers(${alvo} PRIVATE ${lista} ${VELMORA_PCH_STD})
endfunction()

# velmora_pch_de(TARGET OWNER): TARGET reuses OWNER's precompiled headers
# (same compile flags and definitions, or the compiler cannot use them).
function(velmora_pch_de alvo dono)
    if(VELMORA_PCH)
        target_precompile_headers(${alvo} REUSE_FROM ${dono})
    endif()
endfunction()

# velmora_testes_o0(TARGET): TARGET, test code, compiles at -O0 in an
# optimised build too; the libraries it tests keep the build type's level.
# Once the headers are precompiled, optimising a test's own code is a
# quarter of its compile time (-O1 saves none of it), and what a test
# checks is the libraries' behaviour. The precompiled headers' owners take
# it too: a header set precompiled at another level crashes the compiler.
function(velmora_testes_o0 alvo)
    if(VELMORA_TESTES_O0 AND NOT MSVC)
        target_compile_options(${alvo} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
    endif()
endfunction()
