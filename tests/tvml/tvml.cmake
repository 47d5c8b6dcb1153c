tvsim_add_test(tvml_model_test
  ${CMAKE_CURRENT_LIST_DIR}/edge_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/instance_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/module_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/physical_quantity_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/tarvel_model_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/unit_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/validator_test.cc)
