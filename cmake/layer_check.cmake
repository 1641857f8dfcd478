# The layer check: every #include of the sources against ARCHITECTURE.md's layer table
# (scripts/check_layers.py), and the check itself on small planted trees. Both read the source
# tree only, so they run in every build that has tests.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layer_check COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_layers.py
                                  ${PROJECT_SOURCE_DIR})
add_test(NAME layer_check_test
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/check_layers_test.py)
set_tests_properties(layer_check layer_check_test PROPERTIES LABELS layers TIMEOUT 60)
