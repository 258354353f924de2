# A wrong pairing of Asio's thread types hangs as often as it crashes: fail in two minutes.
set_tests_properties(${name} PROPERTIES TIMEOUT 120)
# The two files must stay two translation units, each deciding its own include order.
set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
