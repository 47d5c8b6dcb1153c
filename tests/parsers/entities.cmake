# Model files whose DOCTYPE names something outside them, on every reader.
tvsim_add_test(parsers_outside_entity_test ${CMAKE_CURRENT_LIST_DIR}/outside_entity_test.cc)
# The gate's readers are freed with libxml2's own call.
target_link_libraries(parsers_outside_entity_test PRIVATE LibXml2::LibXml2)
