tvsim_add_test(cas_annotation_test ${CMAKE_CURRENT_LIST_DIR}/annotation_test.cc)
tvsim_add_test(cas_annotator_test ${CMAKE_CURRENT_LIST_DIR}/annotator_test.cc)
