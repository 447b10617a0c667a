# The program and its manual page, and apart from them the licence, which a distribution ships in
# its own place: `cmake --install build --component print-backwards_Runtime` leaves it out.
install(TARGETS print-backwards COMPONENT print-backwards_Runtime)
install(
    FILES print-backwards.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT print-backwards_Runtime
)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT print-backwards_License)
