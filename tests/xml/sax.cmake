tvsim_add_test(xml_attribute_test ${CMAKE_CURRENT_LIST_DIR}/attribute_test.cc)
tvsim_add_test(xml_model_reader_test ${CMAKE_CURRENT_LIST_DIR}/model_reader_test.cc)
