tvsim_add_test(euler_interface_test ${CMAKE_CURRENT_LIST_DIR}/euler_interface_test.cc)
target_link_libraries(euler_interface_test PRIVATE tvsim_test_fixtures)
tvsim_add_test(random_model_interface_test
               ${CMAKE_CURRENT_LIST_DIR}/random_model_interface_test.cc)
target_link_libraries(random_model_interface_test PRIVATE tvsim_test_fixtures)
