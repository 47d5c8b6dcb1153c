tvsim_add_test(units_test
  ${CMAKE_CURRENT_LIST_DIR}/derived_unit_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/dimension_scale_test.cc)
