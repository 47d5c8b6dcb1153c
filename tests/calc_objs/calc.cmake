tvsim_add_test(calc_obj_test ${CMAKE_CURRENT_LIST_DIR}/calc_obj_test.cc)
tvsim_add_test(calc_obj_factory_test ${CMAKE_CURRENT_LIST_DIR}/calc_obj_factory_test.cc)
tvsim_add_test(calc_obj_evaluator_test ${CMAKE_CURRENT_LIST_DIR}/calc_obj_evaluator_test.cc)
tvsim_add_test(calc_differential_test ${CMAKE_CURRENT_LIST_DIR}/calc_differential_test.cc)
