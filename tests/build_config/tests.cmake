# A wrong pairing of Asio's thread types hangs as often as it crashes: fail in two minutes.
set_tests_properties(${name} PROPERTIES TIMEOUT 120)
