tvsim_add_test(parsers_tvml_handler_test ${CMAKE_CURRENT_LIST_DIR}/tvml_handler_test.cc)
tvsim_add_test(parsers_tvml_handler_definition_test
               ${CMAKE_CURRENT_LIST_DIR}/tvml_handler_definition_test.cc)
tvsim_add_test(parsers_tvml_handler_import_test ${CMAKE_CURRENT_LIST_DIR}/tvml_handler_import_test.cc)
