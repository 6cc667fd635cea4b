# The one place for compile flags: every target links velmora_flags.
add_library(velmora_flags INTERFACE)

if(MSVC)
    target_compile_options(velmora_flags INTERFACE /W4 /permissive- /utf-8)
    if(VELMORA_WERROR)
        target_compile_options(velmora_flags INTERFACE /WX)
    endif()
else()
    target_compile_options(velmora_flags INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
        -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
    if(VELMORA_WERROR)
        target_compile_options(velmora_flags INTERFACE -Werror)
    endif()
    if(VELMORA_FUZZ)
        target_compile_options(velmora_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
        target_link_options(velmora_flags INTERFACE -fsanitize=address,undefined)
    endif()
    if(VELMORA_SANITIZE)
        target_compile_options(velmora_flags INTERFACE
            -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
        target_link_options(velmora_flags INTERFACE -fsanitize=address,undefined)
    endif()
    if(VELMORA_TSAN)
        target_compile_options(velmora_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
        target_link_options(velmora_flags INTERFACE -fsanitize=thread)
    endif()
endif()

target_compile_definitions(velmora_flags INTERFACE
    QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_UP_TO=0x060400)
