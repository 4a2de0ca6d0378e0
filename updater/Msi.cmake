# msi.dll imported by ordinal only: an import library made from updater/msi.def with
# dlltool (MinGW's libmsi.a imports by name). Included from the root CMakeLists.txt.
if(NOT TARGET Updater)
    return()
endif()
find_program(VANTREL_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
set(msi_import ${CMAKE_BINARY_DIR}/libmsi-ordinals.a)
add_custom_command(OUTPUT ${msi_import}
    COMMAND ${VANTREL_DLLTOOL} -d ${CMAKE_CURRENT_LIST_DIR}/msi.def -l ${msi_import}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/msi.def
    COMMENT "Import library for msi.dll by ordinal")
add_custom_target(MsiOrdinals DEPENDS ${msi_import})
add_dependencies(Updater MsiOrdinals)
target_link_libraries(Updater PUBLIC ${msi_import})
