# MariaDB Connector/C: Debian's libmariadb-dev on Linux, the Windows SDK's
# copy (include/mariadb, lib/mariadb) when cross-building. Only its headers
# are built against: the link loads the library on first use.
find_path(VELMORA_MARIADB_INCLUDE mysql.h
    PATH_SUFFIXES mariadb
    HINTS "${QT6_INSTALL_PREFIX}/include")
find_library(VELMORA_MARIADB_LIB NAMES mariadb libmariadb
    PATH_SUFFIXES mariadb
    HINTS "${QT6_INSTALL_PREFIX}/lib")
if(NOT VELMORA_MARIADB_INCLUDE OR NOT VELMORA_MARIADB_LIB)
    message(FATAL_ERROR "MariaDB Connector/C not found (apt-get install libmariadb-dev)")
endif()
add_library(velmora_mariadb INTERFACE)
target_include_directories(velmora_mariadb SYSTEM INTERFACE "${VELMORA_MARIADB_INCLUDE}")
if(WIN32)
    target_link_libraries(velmora_mariadb INTERFACE ws2_32)
endif()
