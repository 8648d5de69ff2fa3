# cmake -D BINARY=FILE -D CHECKED=ON|OFF -P check-lock-checks.cmake: fails unless the binary FILE
# holds the lock-order checks (the text of their failure messages) exactly when CHECKED is on.
file(STRINGS "${BINARY}" found REGEX "while holding \"%s\" \\(rank %d\\)")
if(CHECKED AND NOT found)
    message(FATAL_ERROR "${BINARY} has no lock-order checks")
elseif(NOT CHECKED AND found)
    message(FATAL_ERROR "${BINARY} has the lock-order checks: ${found}")
endif()
