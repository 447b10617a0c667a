# The program and its manual page, and apart from them the licence, which a distribution ships in
# its own place: `cmake --install build --component print-backwards_Runtime` leaves it out, and so
# does every install of a build configured with -DPRINT_BACKWARDS_INSTALL_LICENSE=OFF, for a
# packager's tool that cannot name a component (debhelper's dh_auto_install, say).
option(PRINT_BACKWARDS_INSTALL_LICENSE "Install the licence with the program" ON)

install(TARGETS print-backwards COMPONENT print-backwards_Runtime)
install(
    FILES print-backwards.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT print-backwards_Runtime
)
if(PRINT_BACKWARDS_INSTALL_LICENSE)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT print-backwards_License)
endif()
