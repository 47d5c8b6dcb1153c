tvsim_add_test(parsers_base_xml_handler_test ${CMAKE_CURRENT_LIST_DIR}/base_xml_handler_test.cc)
tvsim_add_test(parsers_mathml2_handler_test ${CMAKE_CURRENT_LIST_DIR}/mathml2_handler_test.cc)
tvsim_add_test(parsers_cache_handler_test ${CMAKE_CURRENT_LIST_DIR}/cache_handler_test.cc)
# The round trip is checked by reading the text back with libSBML.
target_link_libraries(parsers_cache_handler_test PRIVATE PkgConfig::SBML)
tvsim_add_test(parsers_sax_stop_test ${CMAKE_CURRENT_LIST_DIR}/sax_stop_test.cc)
