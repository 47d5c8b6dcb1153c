tvsim_add_test(eval_plan_test ${CMAKE_CURRENT_LIST_DIR}/eval_plan_test.cc)
tvsim_add_test(data_obj_set_evaluator_test ${CMAKE_CURRENT_LIST_DIR}/data_obj_set_evaluator_test.cc)
